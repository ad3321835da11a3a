// The crash report commands: reports of the client layer stored beside those
// the native crash hook writes, listed newest first.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_crash_report_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
