// The full command catalogue: each module registers its own commands.
#include "core/app/registry.hpp"
#include "core/db/migration_commands.hpp"

namespace tessaryn {

CommandRegistry make_command_registry() {
  CommandRegistry registry;
  db::register_migration_commands(registry);
  return registry;
}

}  // namespace tessaryn
