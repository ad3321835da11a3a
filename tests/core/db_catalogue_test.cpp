// The registry holds exactly the commands of the catalogue, no more, no less.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/registry.hpp"

namespace {

// Compares the names reported by make_command_registry with a list written out by hand, so a
// command that is added, dropped or renamed on one side alone fails the test. The size of the list
// is checked first, then the list is sorted and the two are compared as whole vectors.
TEST(CommandCatalogue, RegistryHoldsThe75CatalogueCommands) {
  // Grouped by topic for reading. The order here has no effect, because the list is sorted before
  // it is compared.
  std::vector<std::string> catalogue = {
      // identity
      "has_identity", "has_stored_username", "needs_migration", "is_unlocked", "setup_identity",
      "unlock_identity", "migrate_identity", "rotate_identity", "get_identity_info", "update_display_name",
      "reset_identity",
      // cryptography
      "get_x25519_public_key", "encrypt_for_peer", "decrypt_from_peer", "sign_key_exchange",
      "verify_key_exchange", "encrypt_group_message", "decrypt_group_message", "encrypt_at_rest",
      "decrypt_at_rest", "generate_group_key",
      // files
      "list_directory", "read_file_chunk", "save_file", "get_downloads_dir",
      // messages and reactions
      "db_add_message", "db_get_all_messages", "db_get_messages_since", "db_get_messages",
      "db_get_message_ids", "db_get_missing_messages", "db_clear_messages", "db_clear_deleted_messages",
      "db_delete_messages_for_peer", "db_get_deleted_message_ids", "db_edit_message",
      "db_delete_single_message", "db_mark_delivered", "db_mark_delivered_batch", "db_prune_deleted_ids",
      "db_index_message", "db_add_reaction", "db_remove_reaction", "db_get_all_reactions",
      // contacts, known keys and groups
      "db_add_contact", "db_get_contacts", "db_remove_contact", "db_update_contact_status",
      "db_get_peer_ids_with_messages", "db_save_known_key", "db_get_known_key", "db_get_all_known_keys",
      "db_update_known_key_display_name", "db_clear_known_keys", "db_create_group", "db_get_groups",
      "db_delete_group", "db_remove_group_member", "db_save_group_key", "db_get_all_group_keys",
      // search, settings, crash reports, backup, schema version
      "db_search_messages", "db_get_app_setting", "db_set_app_setting", "db_backup", "db_add_crash_report",
      "db_get_crash_reports", "db_clear_crash_reports", "db_get_crash_reporting_enabled",
      "db_set_crash_reporting_enabled", "db_get_migration_version",
      // replicated change feed
      "db_get_site_id", "db_get_changes_since", "db_apply_changes", "db_save_cr_sync_state",
      "db_get_cr_sync_states"};
  // Guards the list itself: with a comma missing, the compiler joins two neighbouring literals
  // into one name and the count falls to 74.
  ASSERT_EQ(catalogue.size(), 75u);
  // This side alone is sorted, so names() must already return its names in ascending order. The
  // right names in another order would fail.
  std::sort(catalogue.begin(), catalogue.end());
  // Vector equality also catches a name that is reported twice.
  EXPECT_EQ(tessaryn::make_command_registry().names(), catalogue);
}

}  // namespace
