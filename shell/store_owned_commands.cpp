// The store-owned write commands and what to use instead; see store_owned_commands.hpp.
#include "shell/store_owned_commands.hpp"

#include <array>
#include <utility>

namespace tessaryn {
namespace {

// Written only by the engine itself, with no call of its own to offer.
constexpr std::string_view kEngineOnly = "";

constexpr auto kStoreOwned = std::to_array<std::pair<std::string_view, std::string_view>>({
    // Messages: the message store and direct messaging.
    {"db_add_message", "session.sendChatMessage"},
    {"db_edit_message", "session.sendEditMessage"},
    {"db_delete_single_message", "session.sendDeleteMessage"},
    {"db_delete_messages_for_peer", "messages.deleteConversation"},
    {"db_clear_messages", "messages.clearAll"},
    {"db_clear_deleted_messages", "messages.clearAll"},
    {"db_prune_deleted_ids", kEngineOnly},
    {"db_mark_delivered", "session.sendReadReceipts"},
    {"db_mark_delivered_batch", "session.sendReadReceipts"},
    {"db_index_message", kEngineOnly},
    // Reactions.
    {"db_add_reaction", "session.sendReaction"},
    {"db_remove_reaction", "session.sendReaction"},
    // Contacts and their one-time migration marker.
    {"db_add_contact", "session.sendContactRequest"},
    {"db_update_contact_status", "session.respondToContactRequest"},
    {"db_remove_contact", "session.respondToContactRequest"},
    {"db_set_app_setting", kEngineOnly},
    // Pinned keys and the names learnt from peers.
    {"db_save_known_key", "session.dismissKeyWarning"},
    {"db_update_known_key_display_name", kEngineOnly},
    // Groups.
    {"db_create_group", "session.createGroup"},
    {"db_save_group_key", "session.createGroup"},
    {"db_delete_group", "session.leaveGroup"},
    {"db_remove_group_member", "session.removeGroupMember"},
    // History synchronisation between devices.
    {"db_apply_changes", kEngineOnly},
    {"db_save_cr_sync_state", kEngineOnly},
});

}  // namespace

std::optional<std::string> store_owned_refusal(std::string_view command) {
  for (const auto& [name, instead] : kStoreOwned) {
    if (name != command) continue;
    std::string text = std::string(name) + " writes what the session owns";
    if (instead.empty()) return text + "; the engine runs it itself";
    return text + "; call " + std::string(instead);
  }
  return std::nullopt;
}

}  // namespace tessaryn
