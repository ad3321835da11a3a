// The application settings commands, including the crash-reporting switch.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_settings_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
