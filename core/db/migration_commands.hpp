// The schema-version command.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_migration_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
