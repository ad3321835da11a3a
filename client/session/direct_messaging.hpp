// DirectMessaging: one-to-one messages between the local user and a peer —
// sending (the length limit, encryption under the pairwise key, queueing while
// no link is open, the flush when it opens, retry), and the handlers of the
// message kinds around them: "chat", delivery and read receipts, reactions,
// edits with their author check, deletions, and the disappearing timer.
// A message stored in plain text (queued before the first key exchange) goes
// out sealed once the peer's key is known; a plain direct "chat" from a peer
// whose key is known is refused. A received message is acknowledged only
// once the database holds it, and a receipt only ever marks messages this
// user sent to the peer that sends it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "client/stores/chat_message.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class Dispatcher;
struct HandlerContext;

inline constexpr std::size_t kMaxReceiptIds = 1000;  // per receipt the receiver accepts

// "Message body is too long ({length} characters, max 5000)" past the limit.
Result<void> check_message_length(const std::string& text);

// Seals a text for its conversation: the body to send and whether it is
// encrypted, or the reason encryption failed.
using Sealer = std::function<Task<Result<std::pair<std::string, bool>>>(std::string text)>;

inline constexpr std::chrono::milliseconds kKeyExchangeWait{3000};

class DirectMessaging {
 public:
  explicit DirectMessaging(HandlerContext& ctx) : ctx_(ctx) {}

  // The new message's ID, or nothing without an identity.
  Task<Result<std::optional<std::string>>> sendChatMessage(std::string peerId, std::string text,
                                                           std::optional<std::string> replyTo = std::nullopt);
  void retryMessage(const std::string& peerId, const std::string& messageId);
  // Sends the peer's queued messages in ID order (one flush per peer at a
  // time; what is stored meanwhile joins it). While the peer's key is
  // unknown the first flush on a link waits, kKeyExchangeWait at most, for
  // its key exchange, which follows the link's opening: a peer that pinned
  // our key refuses plain chats, and sealed is better anyway.
  void flushQueued(const std::string& peerId);
  // The link to the peer opened: its queued messages go out.
  void onLinkOpen(const std::string& peerId);
  void sendTypingIndicator(const std::string& peerId, bool typing);
  void sendReadReceipts(const std::string& peerId);
  void sendGroupReadReceipts(const std::string& groupId);
  void sendReaction(const std::string& peerId, const std::string& messageId, const std::string& emoji);
  Task<Result<void>> sendEditMessage(std::string peerId, std::string messageId, std::string newText);
  void sendDeleteMessage(const std::string& peerId, const std::string& messageId);

  // The local halves of reactions, edits and deletions, shared with groups;
  // each answers the peer message that tells the others (nothing when there
  // is nothing to tell).
  std::optional<Json> toggleReaction(const std::string& messageId, const std::string& emoji);
  // Length and author checks, sealing (a failure is logged after `failure`
  // and refused), then the change in the store.
  Task<Result<std::optional<Json>>> editLocally(std::string messageId, std::string newText, Sealer seal,
                                                std::string failure);
  Json deleteLocally(const std::string& messageId);

 private:
  // The body to send: ciphertext under the peer's pinned key, or the plain
  // text when no key is known; an error when encryption fails.
  Task<Result<std::pair<std::string, bool>>> sealFor(std::string peerId, std::string text);
  // Sends a stored message on the open link and marks it sent; a plain body
  // is sealed first when the peer's key is known by now.
  Task<bool> sendChat(std::string peerId, std::string messageId);
  Task<void> resend(std::string peerId, std::string messageId);
  Task<void> flush(std::string peerId);
  void sendReadIds(const std::string& peerId, const std::vector<std::string>& ids);

  // A flush waiting for the peer's key: ends at the key or at the deadline.
  struct KeyWait {
    std::function<void()> unsubscribe;
    Timer end;
    ~KeyWait() {
      if (unsubscribe) unsubscribe();
    }
  };
  void startFlush(const std::string& peerId);
  void endKeyWait(std::string peerId);

  HandlerContext& ctx_;
  std::set<std::string> flushing_;
  std::map<std::string, KeyWait> keyWaits_;
  std::set<std::string> keyWaited_;  // peers whose current link had its wait
};

// The handlers, for the dispatcher's slots (checked fields, rate limits and
// replay filter already applied).
Task<void> handle_chat(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_message_delivered(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_message_read(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_message_reaction(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_message_edit(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_message_deleted(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_set_disappearing_timer(HandlerContext& ctx, std::string peerId, Json message);
void register_direct_messaging_handlers(Dispatcher& dispatcher);

}  // namespace tessaryn::client
