// db_backup: an online copy of the open database into another file.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_backup_command(CommandRegistry& registry);

}  // namespace tessaryn::db
