// db_get_migration_version: the schema version of the open database.
#include "core/db/migration_commands.hpp"

#include "core/db/migrations.hpp"

namespace tessaryn::db {

// Registers one argument-free command that holds the database lock while get_version() reads the
// number, then returns it as a JSON integer.
void register_migration_commands(CommandRegistry& registry) {
  registry.add({"db_get_migration_version", {}, [](Core& core, const Json&) -> Result<Json> {
                  auto conn = core.db.lock();
                  if (!conn) return prefixed("db lock failed: ", conn);
                  auto version = get_version(**conn);
                  // get_version() has already prefixed its error, so it passes on unchanged.
                  if (!version) return std::move(version).take_error();
                  return Json(*version);
                }});
}

}  // namespace tessaryn::db
