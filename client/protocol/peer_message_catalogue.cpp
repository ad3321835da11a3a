// The catalogue's table and the field rules of each kind; see
// peer_message_catalogue.hpp.
#include "client/protocol/peer_message_catalogue.hpp"

#include <array>

#include "client/runtime/json_fields.hpp"
#include "client/stores/chat_message.hpp"

namespace tessaryn::client {
namespace {

// Turns a message's type into the rules the dispatcher applies to it. A search of one constant
// table yields a row with the rate class, the wait and call flags, the rejection text, the field
// check, the replay keys and the normal form. The dispatcher runs the field check first, then the
// normal form, then the replay keys, and the key functions read their fields untested because the
// earlier steps have vouched for them. Voice signals have no row and are recognised by name alone.
// Nothing here keeps state between calls.
constexpr std::size_t kMaxReceiptIds = 1000;
constexpr std::size_t kMaxEmojiUnits = 32;
constexpr std::size_t kMaxDisplayNameUnits = 50;
constexpr std::size_t kMaxGroupMembers = 256;
constexpr std::size_t kMaxKnownIds = 5000;
constexpr std::size_t kMaxSyncMessages = 2000;
constexpr std::size_t kMaxKnownServers = 100;

bool is_whole_at_least(const Json* value, double least) {
  // The type test short-circuits, so the value is read as a number only once it is known to be
  // one. With a least of 1, 0 fails and 1 passes.
  return is_integer(value) && value->get<double>() >= least;
}

bool is_positive_number(const Json* value) { return is_number(value) && value->get<double>() > 0; }

bool equals_text(const Json* value, const std::string& text) {
  // The type test must come first, because get_ref throws when the value is not text.
  return is_text(value) && value->get_ref<const std::string&>() == text;
}

// The caller must know that the field is present and is text, since neither is tested here. The
// result refers into the message, so it is good only while that field stays unchanged.
const std::string& text_of(const Json& message, std::string_view name) {
  return field(message, name)->get_ref<const std::string&>();
}

// An edit's `encrypted`: absent or null means false.
bool edit_encrypted(const Json& message) {
  const Json* encrypted = field(message, "encrypted");
  return is_boolean(encrypted) && encrypted->get<bool>();
}

// --- field rules, one per kind ---

bool valid_chat(const Json& message, const std::string& peerId) {
  const Json* record = field(message, "message");
  // The sender named in the record must be the very peer the text came from, so a peer cannot send
  // a chat in another's name. The comparison is exact, letter case included. The record is then
  // parsed only to learn whether it can be; the parsed message is dropped.
  return record && equals_text(field(*record, "senderPeerId"), peerId) &&
         ChatMessage::fromPeer(*record).has_value();
}

// Serves message-delivered, message-read and message-deleted alike. For the last, deletion_keys
// relies on this check when it reads each ID as text.
bool valid_receipt(const Json& message, const std::string&) {
  return is_text_list(field(message, "messageIds"), kMaxReceiptIds);
}

// The action is not tested, because normalize_reaction later turns whatever is there into "add" or
// "remove".
bool valid_reaction(const Json& message, const std::string&) {
  return is_non_empty_text(field(message, "messageId")) &&
         is_text_of(field(message, "emoji"), 1, kMaxEmojiUnits);
}

bool valid_edit(const Json& message, const std::string&) {
  const Json* encrypted = field(message, "encrypted");
  // A flag of another type refuses the edit rather than counting as false, since the flag also
  // decides how long newBody may be.
  if (encrypted && !encrypted->is_null() && !encrypted->is_boolean()) return false;
  return is_non_empty_text(field(message, "messageId")) &&
         is_text_of(field(message, "newBody"), 1, max_received_body_units(edit_encrypted(message)));
}

bool valid_timer(const Json& message, const std::string&) {
  const Json* duration = field(message, "duration");
  // A duration of 0 passes; a negative one does not.
  return is_number(duration) && duration->get<double>() >= 0;
}

bool valid_typing(const Json& message, const std::string&) { return is_boolean(field(message, "isTyping")); }

bool valid_presence(const Json& message, const std::string&) {
  const Json* status = field(message, "status");
  // A status other than these two drops the message without a log line, as the kind has no
  // rejection text.
  return equals_text(status, "online") || equals_text(status, "away");
}

bool valid_display_name(const Json& message, const std::string&) {
  return is_text_of(field(message, "displayName"), 1, kMaxDisplayNameUnits);
}

bool valid_key_exchange(const Json& message, const std::string&) {
  // Only the form is tested here. The signature must be present, but whether it matches the key is
  // not decided by this check.
  return is_hex_key(field(message, "x25519PublicKey")) && is_non_empty_text(field(message, "signature"));
}

bool valid_key_rotated(const Json& message, const std::string&) {
  return is_hex_key(field(message, "oldPublicKey")) && is_hex_key(field(message, "newPublicKey")) &&
         is_non_empty_text(field(message, "signature"));
}

bool valid_group_invite(const Json& message, const std::string&) {
  const Json* group = field(message, "group");
  // The group must be an object before its own fields are looked up. The creator and the encrypted
  // key are optional, while the ID, name and member list are not.
  return group && group->is_object() && is_non_empty_text(field(*group, "id")) &&
         is_non_empty_text(field(*group, "name")) &&
         is_text_list(field(*group, "members"), kMaxGroupMembers) &&
         is_optional_text(field(*group, "creatorPeerId")) &&
         is_optional_text(field(message, "encryptedGroupKey"));
}

bool valid_member_removed(const Json& message, const std::string&) {
  return is_non_empty_text(field(message, "groupId")) && is_non_empty_text(field(message, "removedPeerId"));
}

bool valid_group_leave(const Json& message, const std::string&) {
  return is_non_empty_text(field(message, "groupId"));
}

bool valid_sync_request(const Json& message, const std::string& peerId) {
  // A peer may ask only for the conversation it is itself part of, so conversationWith has to be
  // its own ID. The test for an empty peerId keeps an empty conversationWith from matching it.
  return equals_text(field(message, "conversationWith"), peerId) && !peerId.empty() &&
         is_text_list(field(message, "knownIds"), kMaxKnownIds);
}

// Each element is checked by the handler: a bad one is skipped, not the whole.
bool valid_sync_response(const Json& message, const std::string&) {
  const Json* messages = field(message, "messages");
  // An empty list is valid, and so is one of exactly 2000 messages; 2001 refuses the whole
  // response.
  return messages && messages->is_array() && messages->size() <= kMaxSyncMessages;
}

bool valid_cr_sync_request(const Json& message, const std::string&) {
  return is_non_empty_text(field(message, "siteId")) && is_integer(field(message, "sinceVersion"));
}

// The count and every change are checked by the handler, which logs its own
// texts for them.
bool valid_cr_sync_response(const Json& message, const std::string&) {
  const Json* changes = field(message, "changes");
  return changes && changes->is_array() && is_integer(field(message, "dbVersion"));
}

// The dispatcher calls a row's check without testing it for null, so a kind with no fields to
// check still needs a function.
bool always_valid(const Json&, const std::string&) { return true; }

// Call control drives capture and the call panel: its few fields must have their types.
bool valid_call_offer(const Json& message, const std::string&) {
  const Json* type = field(message, "mediaType");
  // A value of another type compares unequal to both texts, so it needs no type test of its own.
  return type && (*type == "audio" || *type == "video");
}
bool valid_call_answer(const Json& message, const std::string&) {
  return is_boolean(field(message, "accepted"));
}
bool valid_screen_share(const Json& message, const std::string&) {
  return is_boolean(field(message, "sharing"));
}

bool valid_known_servers(const Json& message, const std::string&) {
  return is_text_list(field(message, "urls"), kMaxKnownServers);
}

bool valid_file_offer(const Json& message, const std::string&) {
  // The size must be above 0, so an empty file cannot be offered this way, though it may appear in
  // a dir-offer.
  return is_non_empty_text(field(message, "fileId")) && is_non_empty_text(field(message, "fileName")) &&
         is_positive_number(field(message, "fileSize"));
}

bool valid_file_id(const Json& message, const std::string&) {
  // Serves both file-accept and resume-reject. The latter's reason is not tested, as
  // normalize_resume_reject settles it afterwards.
  return is_non_empty_text(field(message, "fileId"));
}

bool valid_file_chunk(const Json& message, const std::string&) {
  // Index and count are tested for their type only, so passing this check says nothing about their
  // range.
  return is_non_empty_text(field(message, "fileId")) && is_integer(field(message, "chunkIndex")) &&
         is_integer(field(message, "totalChunks")) && is_text(field(message, "data"));
}

bool valid_dir_offer(const Json& message, const std::string&) {
  const Json* files = field(message, "files");
  if (!is_non_empty_text(field(message, "dirId")) || !is_non_empty_text(field(message, "dirName")) ||
      !files || !files->is_array())
    return false;
  for (const auto& file : *files) {
    const Json* size = field(file, "size");
    // One bad entry refuses the whole listing, unlike sync-response, where single elements are
    // left to the handler. A size of 0 is accepted.
    if (!is_non_empty_text(field(file, "name")) || !is_number(size) || size->get<double>() < 0) return false;
  }
  return true;
}

bool valid_file_request(const Json& message, const std::string&) {
  return is_non_empty_text(field(message, "dirId")) && is_non_empty_text(field(message, "fileName"));
}

bool valid_resume_transfer(const Json& message, const std::string&) {
  // A transfer may resume with 0 chunks received, but its total must be at least 1. The two counts
  // are not compared with each other here.
  return is_non_empty_text(field(message, "fileId")) && is_non_empty_text(field(message, "fileName")) &&
         is_positive_number(field(message, "fileSize")) && is_text(field(message, "fileHash")) &&
         is_whole_at_least(field(message, "receivedChunks"), 0) &&
         is_whole_at_least(field(message, "totalChunks"), 1);
}

bool valid_resume_accept(const Json& message, const std::string&) {
  return is_non_empty_text(field(message, "fileId")) && is_integer(field(message, "startChunk"));
}

// --- replay keys ---

std::vector<std::string> reaction_keys(const Json& message, const std::string& peerId) {
  // The action is read as text without a test, so normalize_reaction must have run before this.
  // Having it in the key lets a removal pass after an addition: "reaction:add:P:m1:x" and
  // "reaction:remove:P:m1:x" differ. The peer's ID keeps equal reactions from two peers apart.
  return {"reaction:" + text_of(message, "action") + ":" + peerId + ":" + text_of(message, "messageId") +
          ":" + text_of(message, "emoji")};
}

std::vector<std::string> edit_keys(const Json& message, const std::string& peerId) {
  // The new text is part of the key, so a second edit of the same message passes when its text
  // differs, while the same edit sent again counts as a repeat.
  return {"edit:" + peerId + ":" + text_of(message, "messageId") + ":" + text_of(message, "newBody")};
}

std::vector<std::string> deletion_keys(const Json& message, const std::string& peerId) {
  std::vector<std::string> keys;
  // Gives one key per listed ID, in the list's order. The dispatcher's keep_fresh_ids pairs key i
  // with ID i, so skipping or sorting here would drop the wrong IDs. For the list a, b with a
  // already seen, only b is left.
  for (const auto& id : message.at("messageIds"))
    keys.push_back("delete:" + peerId + ":" + id.get<std::string>());
  return keys;
}

// --- normal forms ---

void normalize_reaction(Json& message) {
  // A missing action, or one that is not the text "remove", becomes "add", so later steps find one
  // of two values.
  message["action"] = equals_text(field(message, "action"), "remove") ? "remove" : "add";
}

// Writes the flag even when it was absent or null, so later steps can read a boolean without
// testing for it.
void normalize_edit(Json& message) { message["encrypted"] = edit_encrypted(message); }

void normalize_resume_reject(Json& message) {
  const Json* reason = field(message, "reason");
  // An absent reason also ends up here, and the assignment then creates the field. Afterwards the
  // reason is one of three texts.
  if (!equals_text(reason, "file-modified") && !equals_text(reason, "no-state"))
    message["reason"] = "unknown";
}

// Marks the kinds whose invalid messages are dropped silently: on a null rejection text the
// dispatcher returns without logging or counting.
constexpr const char* kIgnored = nullptr;

// clang-format off
const auto kCatalogue = std::to_array<PeerMessageKind>({
  // type                      rate class                waits  call   on invalid
  {"chat",                     "",                       false, false, "rejected invalid chat message from", valid_chat, nullptr, false, nullptr},
  {"message-delivered",        "message-delivered",      false, false, kIgnored, valid_receipt, nullptr, false, nullptr},
  {"message-read",             "message-read",           false, false, kIgnored, valid_receipt, nullptr, false, nullptr},
  {"message-reaction",         "message-reaction",       false, false, kIgnored, valid_reaction, reaction_keys, false, normalize_reaction},
  {"message-edit",             "",                       false, false, kIgnored, valid_edit, edit_keys, false, normalize_edit},
  {"message-deleted",          "",                       false, false, kIgnored, valid_receipt, deletion_keys, true, nullptr},
  {"set-disappearing-timer",   "set-disappearing-timer", false, false, "rejected invalid set-disappearing-timer from", valid_timer, nullptr, false, nullptr},
  {"typing",                   "typing",                 false, false, kIgnored, valid_typing, nullptr, false, nullptr},
  {"presence",                 "presence",               false, false, kIgnored, valid_presence, nullptr, false, nullptr},
  {"contact-request",          "",                       true,  false, "rejected contact-request with empty displayName from", valid_display_name, nullptr, false, nullptr},
  {"contact-response",         "",                       true,  false, "rejected contact-response with invalid displayName from", valid_display_name, nullptr, false, nullptr},
  {"key-exchange",             "",                       true,  false, "rejected invalid key-exchange from", valid_key_exchange, nullptr, false, nullptr},
  {"key-rotated",              "",                       true,  false, "rejected invalid key-rotated from", valid_key_rotated, nullptr, false, nullptr},
  {"group-invite",             "",                       true,  false, "rejected invalid group invite from", valid_group_invite, nullptr, false, nullptr},
  {"group-member-removed",     "",                       false, false, "rejected invalid group-member-removed from", valid_member_removed, nullptr, false, nullptr},
  {"group-leave",              "",                       false, false, "rejected invalid group-leave from", valid_group_leave, nullptr, false, nullptr},
  {"sync-request",             "",                       false, false, "rejected invalid sync-request from", valid_sync_request, nullptr, false, nullptr},
  {"sync-response",            "",                       false, false, "rejected invalid sync-response from", valid_sync_response, nullptr, false, nullptr},
  {"cr-sync-request",          "",                       true,  false, "rejected invalid cr-sync-request from", valid_cr_sync_request, nullptr, false, nullptr},
  {"cr-sync-response",         "",                       true,  false, "rejected invalid cr-sync-response from", valid_cr_sync_response, nullptr, false, nullptr},
  {"cr-sync-push",             "",                       false, false, kIgnored, always_valid, nullptr, false, nullptr},
  {"known-servers",            "",                       false, false, kIgnored, valid_known_servers, nullptr, false, nullptr},
  {"file-offer",               "",                       false, false, "rejected invalid file-offer from", valid_file_offer, nullptr, false, nullptr},
  {"file-accept",              "",                       true,  false, "rejected invalid file-accept from", valid_file_id, nullptr, false, nullptr},
  {"file-chunk",               "",                       true,  false, "rejected invalid file-chunk from", valid_file_chunk, nullptr, false, nullptr},
  {"dir-offer",                "",                       false, false, "rejected invalid dir-offer from", valid_dir_offer, nullptr, false, nullptr},
  {"file-request",             "",                       true,  false, "rejected invalid file-request from", valid_file_request, nullptr, false, nullptr},
  {"resume-transfer",          "",                       true,  false, "rejected invalid resume-transfer from", valid_resume_transfer, nullptr, false, nullptr},
  {"resume-accept",            "",                       false, false, "rejected invalid resume-accept from", valid_resume_accept, nullptr, false, nullptr},
  {"resume-reject",            "",                       false, false, "rejected invalid resume-reject from", valid_file_id, nullptr, false, normalize_resume_reject},
  // Call control: rate-limited and type-checked here, then handed to the call controller.
  {"call-offer",               "call",                   false, true,  kIgnored, valid_call_offer, nullptr, false, nullptr},
  {"call-answer",              "call",                   false, true,  kIgnored, valid_call_answer, nullptr, false, nullptr},
  {"call-end",                 "call",                   false, true,  kIgnored, always_valid, nullptr, false, nullptr},
  {"screen-share",             "call",                   false, true,  kIgnored, valid_screen_share, nullptr, false, nullptr},
});
// clang-format on

}  // namespace

// The span views the static table itself, so it stays usable after the call and copies nothing.
std::span<const PeerMessageKind> peer_message_kinds() { return kCatalogue; }

const PeerMessageKind* find_peer_message_kind(std::string_view type) {
  // Types must match exactly, letter case included. The pointer leads into the static table, so
  // callers may keep it and must not free it. An unknown type gives null, which the dispatcher
  // rejects.
  for (const auto& kind : kCatalogue)
    if (kind.type == type) return &kind;
  return nullptr;
}

// The dispatcher asks this before it searches the table, so these two kinds pass no rate class and
// no field check. What limits them is the context's expectsVoiceSignal test of the sender. Another
// voice kind has to be named here, or it would be rejected as an unknown type.
bool is_voice_signal(std::string_view type) { return type == "voice-sdp" || type == "voice-ice"; }

}  // namespace tessaryn::client
