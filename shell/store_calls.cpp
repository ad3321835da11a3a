// Store reads and view-owned store changes; see store_calls.hpp.
#include "shell/store_calls.hpp"

#include <array>
#include <utility>

#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "shell/session_calls.hpp"

namespace tessaryn {
namespace {

using client::MessagePtr;
using client::Session;
using client::Task;

// A record as the bridge shows it: `text` null when an encrypted body cannot
// be opened, `reactions` {emoji: [peer IDs]}.
Json shown(Session& session, const client::ChatMessage& stored, const Json& text) {
  Json out = stored.toJson();
  // The conditional yields a temporary string, and binding it to a const reference keeps it alive
  // until the function returns.
  const std::string& local = session.identity() ? session.identity()->publicKey : std::string();
  out["deliveryState"] =
      std::string(client::delivery_state_name(session.messages().deliveryState(stored, local)));
  // Set after toJson, so this value replaces any "text" the record wrote itself.
  out["text"] = text;
  // A record without reactions gets {} rather than a missing key, so readers need no special case.
  out["reactions"] = session.reactions().ofMessage(stored.id).value_or(Json::object());
  return out;
}

// Fails until the identity is loaded, so calls that need the local ID report an error instead of
// dereferencing a null identity.
Result<std::string> local_peer_id(Session& session) {
  if (!session.identity()) return fail("the session has not loaded its identity yet");
  return session.identity()->publicKey;
}

Task<Result<Json>> list_contacts(Session& session, const CallArgs&, const client::Watch&) {
  co_return contact_records(session);
}

Task<Result<Json>> list_blocked(Session& session, const CallArgs&, const client::Watch&) {
  // Starts as an array so that an empty list is sent as [] and not null. The time a blocked entry
  // was added is shown as blockedAt.
  Json out = Json::array();
  for (const auto& peer : session.contacts().blocked())
    out.push_back(
        {{"peerId", peer.peerId}, {"displayName", peer.displayName}, {"blockedAt", peer.addedAtMs}});
  co_return out;
}

Task<Result<Json>> list_groups(Session& session, const CallArgs&, const client::Watch&) {
  co_return group_records(session);
}

Task<Result<Json>> list_unread(Session& session, const CallArgs&, const client::Watch&) {
  co_return unread_counts(session);
}

// The plaintext of an encrypted record: from the store's cache, else opened
// with `command` (and cached, which also indexes it for search); null when it
// cannot be opened. `alive` is false afterwards when the session ended meanwhile.
Task<Json> open_text(Session& session, const MessagePtr& record, std::string command,
                     std::optional<Json> args, const client::Watch& alive) {
  if (!record->encrypted) co_return record->body;
  // The cache is asked before the arguments are looked at, so a text opened earlier still shows
  // when its key can no longer be found.
  if (auto cached = session.messages().cachedPlaintext(*record)) co_return *cached;
  if (!args) co_return nullptr;
  auto plaintext = co_await client::call(std::move(command), std::move(*args));
  // The session may have ended during the await, and then the reference to it must not be touched.
  // This check has to stay ahead of the cache write below.
  if (!alive) co_return nullptr;
  // A failure costs only this record its text. Nothing is cached, so the next read tries again.
  if (!plaintext || !plaintext->is_string()) {
    client::logger().crypto.warn("failed to decrypt message");
    co_return nullptr;
  }
  session.messages().cachePlaintext(*record, plaintext->get<std::string>());
  co_return *plaintext;
}

// The newest `limit` records (all without one), oldest first.
std::vector<MessagePtr> newest(const client::ConversationSnapshot& records,
                               std::optional<std::int64_t> limit) {
  // With 50 records and a limit of 20 this skips 30. The size is compared first because the
  // subtraction is unsigned and would wrap for a limit above the size.
  const std::size_t skip = limit && records->size() > static_cast<std::size_t>(*limit)
                               ? records->size() - static_cast<std::size_t>(*limit)
                               : 0;
  // The result is a vector of its own, so callers can loop over it across awaits after the
  // snapshot they passed in is gone.
  return std::vector<MessagePtr>(records->begin() + static_cast<std::ptrdiff_t>(skip), records->end());
}

Task<Result<Json>> conversation(Session& session, const CallArgs& args, const client::Watch& alive) {
  auto peerId = args.text("peerId");
  auto limit = args.optionalCount("limit", 1);
  auto local = local_peer_id(session);
  // Nothing may be dereferenced before this line: it returns the error of any argument that failed
  // to parse and of a missing local identity.
  if (auto error = first_error(peerId, limit, local)) co_return *error;
  Json out = Json::array();
  for (const MessagePtr& record : newest(session.messages().conversation(*local, *peerId), *limit)) {
    // The key needed is that of the other side. For a record sent from here that is peerId,
    // otherwise its sender; X25519 gives both ends the same shared secret, so sent messages can be
    // opened too.
    const std::string other = record->senderPeerId == *local ? *peerId : record->senderPeerId.str();
    std::optional<Json> open;
    // Without a key `open` stays empty, and open_text can then offer only a plain body, a cached
    // text or null.
    if (auto key = session.peerKeys().getPeerX25519Key(other)) {
      open = Json{{"remoteX25519PublicHex", *key}, {"remotePeerId", other}, {"ciphertextHex", record->body}};
    }
    Json text = co_await open_text(session, record, "decrypt_from_peer", std::move(open), alive);
    // shown() uses the session again, so the loop must stop here once it has ended. The whole call
    // fails rather than returning part of the conversation.
    if (!alive) co_return fail(kNoSessionError);
    out.push_back(shown(session, *record, text));
  }
  co_return out;
}

Task<Result<Json>> group_conversation(Session& session, const CallArgs& args, const client::Watch& alive) {
  auto groupId = args.text("groupId");
  auto limit = args.optionalCount("limit", 1);
  if (auto error = first_error(groupId, limit)) co_return *error;
  Json out = Json::array();
  for (const MessagePtr& record : newest(session.messages().groupConversation(*groupId), *limit)) {
    std::optional<Json> open;
    // Looked up again for each record, because the await in the previous round gives the group's
    // key a chance to change.
    if (auto key = session.groups().keyOf(*groupId))
      open = Json{{"keyHex", *key}, {"ciphertextHex", record->body}};
    Json text = co_await open_text(session, record, "decrypt_group_message", std::move(open), alive);
    if (!alive) co_return fail(kNoSessionError);
    out.push_back(shown(session, *record, text));
  }
  co_return out;
}

// The unread counter of a direct conversation (`peerId`) or a group (`groupId`).
Task<Result<Json>> clear_unread(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.optionalText("peerId");
  auto groupId = args.optionalText("groupId");
  if (auto error = first_error(peerId, groupId)) co_return *error;
  // Equal when both IDs are given or both are missing, and each case is refused; exactly one must
  // be present. The first star opens the Result, the second the optional inside it.
  if (!*peerId == !*groupId) co_return args.bad("peerId", "either peerId or groupId");
  session.messages().clearUnread(*peerId ? **peerId : **groupId);
  co_return Json(nullptr);
}

// The store addresses a direct conversation by both ends, so this needs the loaded identity as
// well as the peer.
Task<Result<Json>> delete_conversation(Session& session, const CallArgs& args, const client::Watch&) {
  auto peerId = args.text("peerId");
  auto local = local_peer_id(session);
  if (auto error = first_error(peerId, local)) co_return *error;
  session.messages().deleteConversation(*local, *peerId);
  co_return Json(nullptr);
}

Task<Result<Json>> clear_all(Session& session, const CallArgs&, const client::Watch&) {
  session.messages().clearAll();
  co_return Json(nullptr);
}

// The names clients call, each with its handler. add_store_calls registers whatever stands here,
// so a new call needs only its function and a row.
constexpr auto kStoreCalls = std::to_array<std::pair<const char*, SessionCall>>({
    {"contacts.list", list_contacts},
    {"contacts.blocked", list_blocked},
    {"groups.list", list_groups},
    {"messages.unread", list_unread},
    {"messages.conversation", conversation},
    {"messages.groupConversation", group_conversation},
    {"messages.clearUnread", clear_unread},
    {"messages.deleteConversation", delete_conversation},
    {"messages.clearAll", clear_all},
});

}  // namespace

Json contact_records(Session& session) {
  Json out = Json::array();
  for (const auto& contact : session.contacts().all()) out.push_back(contact.toJson());
  return out;
}

Json group_records(Session& session) {
  Json out = Json::array();
  for (const auto& group : session.groups().all()) {
    Json record = group.toJson();
    // Asks the same lookup that group_conversation uses: when false, encrypted group messages show
    // a text only if it is already cached.
    record["hasKey"] = session.groups().keyOf(group.id).has_value();
    out.push_back(std::move(record));
  }
  return out;
}

Json unread_counts(Session& session) {
  // An object from conversation to count; with no entries it is sent as {} rather than null.
  Json out = Json::object();
  for (const auto& [conversation, count] : *session.messages().readAllUnread()) out[conversation] = count;
  return out;
}

void add_store_calls(BridgeCalls& calls, SessionHost& host) {
  for (const auto& [name, call] : kStoreCalls) add_session_call(calls, host, name, call);
}

}  // namespace tessaryn
