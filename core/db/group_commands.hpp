// The group commands: groups with their members and their stored keys.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_group_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
