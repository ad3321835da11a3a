// The full command catalogue: each module registers its own commands.
#include "core/app/registry.hpp"
#include "core/crypto/crypto_commands.hpp"
#include "core/db/backup_command.hpp"
#include "core/db/change_feed_commands.hpp"
#include "core/db/contact_commands.hpp"
#include "core/db/crash_report_commands.hpp"
#include "core/db/group_commands.hpp"
#include "core/db/known_key_commands.hpp"
#include "core/db/message_commands.hpp"
#include "core/db/migration_commands.hpp"
#include "core/db/reaction_commands.hpp"
#include "core/db/search_commands.hpp"
#include "core/db/settings_commands.hpp"
#include "core/files/file_commands.hpp"
#include "core/identity/identity_commands.hpp"

namespace tessaryn {

// Builds the registry by handing one local object to each module in turn and returning it by
// value. Commands get in through CommandRegistry::add, which replaces an entry of the same name,
// so if two modules registered one name the later call here would win without an error. The order
// of the calls does not show in names(), because the registry keeps its commands in a map sorted
// by name.
CommandRegistry make_command_registry() {
  CommandRegistry registry;
  db::register_migration_commands(registry);
  db::register_message_commands(registry);
  db::register_reaction_commands(registry);
  db::register_search_commands(registry);
  db::register_settings_commands(registry);
  db::register_crash_report_commands(registry);
  db::register_backup_command(registry);
  db::register_known_key_commands(registry);
  db::register_group_commands(registry);
  db::register_contact_commands(registry);
  files::register_file_commands(registry);
  db::register_change_feed_commands(registry);
  identity::register_identity_commands(registry);
  crypto::register_crypto_commands(registry);
  return registry;
}

}  // namespace tessaryn
