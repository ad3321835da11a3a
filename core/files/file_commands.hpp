// The four file access commands. They take no lock and keep no state.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::files {

void register_file_commands(CommandRegistry& registry);

}  // namespace tessaryn::files
