// Direct messages: sending, queueing, receipts, reactions, edits and
// deletions, and their handlers.
#include "client/session/direct_messaging.hpp"

#include <algorithm>

#include "client/links/connection_manager.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"
#include "client/session/delivery_receipts.hpp"
#include "client/session/notification_coalescer.hpp"
#include "client/session/peer_keys.hpp"
#include "client/stores/contact_store.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "client/stores/reaction_store.hpp"
#include "core/app/utf16.hpp"

namespace tessaryn::client {
namespace {

// Keeps the order and any duplicates. A value that is not an array, such as the null of a missing
// field, gives an empty list, and entries that are not strings are skipped, so callers need no
// type checks of their own.
std::vector<std::string> id_list(const Json& ids) {
  std::vector<std::string> out;
  if (!ids.is_array()) return out;
  for (const Json& id : ids)
    if (id.is_string()) out.push_back(id.get<std::string>());
  return out;
}

// Receipts name only messages this user wrote to the acknowledging peer,
// directly or in a group the peer belongs to: anything else a peer names is
// not ours to mark.
std::vector<std::string> own_messages_to(const HandlerContext& ctx, const std::string& peerId,
                                         const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  if (!ctx.localPeerId) return out;
  for (const std::string& id : ids) {
    MessagePtr m = ctx.messages.get(id);
    // Covers an ID the store does not know as well as a message somebody else wrote.
    if (!m || m->senderPeerId != *ctx.localPeerId) continue;
    bool toPeer = m->recipientPeerId == peerId;
    if (!toPeer) {
      auto group = ctx.groups.get(m->recipientPeerId);
      // For a group message the recipient field holds the group's ID, so the direct comparison
      // fails and membership decides: a receipt from A for a message to group G counts while A is
      // in G's member list.
      toPeer =
          group && std::find(group->members.begin(), group->members.end(), peerId) != group->members.end();
    }
    if (toPeer) out.push_back(id);
  }
  return out;
}

// The name a notice shows for a sender: the one this user accepted as a
// contact, never the name the sender put in the message (anyone can claim
// to be a friend there).
std::string own_name_for(const HandlerContext& ctx, const std::string& peerId) {
  auto contact = ctx.contacts.get(peerId);
  // A contact in another state, such as a pending request, or one with an empty name falls through
  // to the placeholder made from the peer ID.
  if (contact && contact->status == "accepted" && !contact->displayName.empty()) return contact->displayName;
  return MessageStore::placeholderName(peerId);
}

// The notice of a new message: our name for the sender over a preview that
// is the plaintext when this side can decrypt it.
Task<void> notify_new_message(HandlerContext& ctx, ChatMessage m) {
  // This task is spawned and may outlive the session behind ctx, so it takes the message by value
  // and checks this watch after the decryption, before it touches ctx again.
  auto alive = ctx.lifetime.watch();
  std::string preview = m.body;
  if (m.encrypted) {
    preview = "New encrypted message";
    // Starts as a failure so that having no key and failing to decrypt both keep the generic
    // preview. The attempted flag separates them: only a decryption that was tried is worth a
    // warning.
    Result<Json> plain = fail("no key");
    bool attempted = false;
    // The group key is looked up first, by recipient; without one, the pair key of the sender is
    // used.
    if (auto groupKey = ctx.groups.keyOf(m.recipientPeerId)) {
      Json args = {{"keyHex", *groupKey}, {"ciphertextHex", m.body}};
      plain = co_await call("decrypt_group_message", std::move(args));
      attempted = true;
    } else if (auto key = ctx.peerKeys.getPeerX25519Key(m.senderPeerId)) {
      Json args = {
          {"remoteX25519PublicHex", *key}, {"remotePeerId", m.senderPeerId}, {"ciphertextHex", m.body}};
      plain = co_await call("decrypt_from_peer", std::move(args));
      attempted = true;
    }
    if (!alive) co_return;
    if (plain && plain->is_string()) {
      preview = plain->get<std::string>();
    } else if (attempted) {
      logger().crypto.warn("failed to decrypt for notification",
                           plain ? std::string("not a text") : plain.error());
    }
  }
  const bool inGroup = ctx.groups.isGroup(m.recipientPeerId);
  // The conversation is the group for a group message and the sender otherwise, the same choice
  // handle_chat makes for the unread count.
  ctx.messageNotices.offer({.conversation = inGroup ? m.recipientPeerId.str() : m.senderPeerId.str(),
                            .title = own_name_for(ctx, m.senderPeerId),
                            .body = std::move(preview),
                            .sentAt = m.timestamp,
                            .messageId = m.id.str()});
}

}  // namespace

// Counts UTF-16 units, not bytes or visible characters: "a" followed by an emoji outside the basic
// plane counts as 3. Callers check the plaintext before sealing, so the growth from encryption
// does not count against the limit.
Result<void> check_message_length(const std::string& text) {
  const std::size_t length = utf16_length(text);
  if (length <= kMaxMessageBodyUnits) return {};
  return fail("Message body is too long (" + std::to_string(length) + " characters, max 5000)");
}

// ---- sending -----------------------------------------------------------------

Task<Result<std::pair<std::string, bool>>> DirectMessaging::sealFor(std::string peerId, std::string text) {
  auto key = ctx_.peerKeys.getPeerX25519Key(peerId);
  // The second value tells whether the body is ciphertext. Without a key the text comes back
  // unchanged and marked plain; once a key is there, a failed encryption is returned as an error
  // and never falls back to plaintext.
  if (!key) co_return std::pair<std::string, bool>{std::move(text), false};
  Json args = {{"remoteX25519PublicHex", *key}, {"remotePeerId", peerId}, {"plaintext", text}};
  Result<Json> sealed = co_await call("encrypt_for_peer", std::move(args));
  if (!sealed) co_return std::move(sealed).take_error();
  if (!sealed->is_string()) co_return fail("not a text");
  co_return std::pair<std::string, bool>{sealed->get<std::string>(), true};
}

// Sends a message that is already stored. False means it was not marked as sent: the ID is
// unknown, sealing failed or the link did not take it.
Task<bool> DirectMessaging::sendChat(std::string peerId, std::string messageId) {
  auto alive = ctx_.lifetime.watch();
  MessagePtr m = ctx_.messages.get(messageId);
  if (!m) co_return false;
  Json wire = m->wireForm();
  // A message stored as plaintext before the key arrived is sealed now, for the wire copy only;
  // the stored row keeps its plaintext. One stored as ciphertext goes out as it is, so it is not
  // encrypted twice.
  if (!m->encrypted && ctx_.peerKeys.knowsKey(peerId)) {
    auto sealed = co_await sealFor(peerId, m->body);
    if (!alive) co_return false;
    if (!sealed) {
      logger().crypto.error("encryption failed — message not sent:", sealed.error());
      co_return false;
    }
    wire["body"] = std::move(sealed->first);
    wire["encrypted"] = sealed->second;
  }
  Json chat = {{"type", "chat"}, {"message", std::move(wire)}};
  // The link may have closed while the encryption was awaited, so the result of the send decides,
  // not an earlier check.
  if (!send_to_peer(ctx_.connMgr, peerId, std::move(chat))) co_return false;
  ctx_.messages.markSent(messageId);
  co_return true;
}

// An error means nothing was stored. An empty result means there was no identity, or the session
// ended during sealing. An ID means the message is in the store, whether or not it has gone out
// yet.
Task<Result<std::optional<std::string>>> DirectMessaging::sendChatMessage(
    std::string peerId, std::string text, std::optional<std::string> replyTo) {
  auto alive = ctx_.lifetime.watch();
  std::optional<std::string> sentId;
  if (ctx_.identityRef && ctx_.localPeerId) {
    if (auto length = check_message_length(text); !length) co_return std::move(length).take_error();
    auto sealed = co_await sealFor(peerId, std::move(text));
    if (!alive) co_return sentId;
    if (!sealed) {
      logger().crypto.error("encryption failed — message not sent:", sealed.error());
      co_return fail("encryption failed — message not sent: " + sealed.error());
    }
    ChatMessage m =
        MessageStore::newMessage(*ctx_.localPeerId, ctx_.identityRef->name(), peerId,
                                 std::move(sealed->first), sealed->second, "text", replyTo.value_or(""));
    sentId = m.id;
    // Stored before any attempt to send, so a closed link or a failed send does not lose the
    // message.
    ctx_.messages.add(std::move(m));
    ctx_.metrics.count("messages.sent");
    if (link_open(ctx_.connMgr, peerId) && !sealed->second) {
      flushQueued(peerId);  // plain: after the peer's key, if it comes, and in order with the queue
    } else if (link_open(ctx_.connMgr, peerId)) {
      const bool sent = co_await sendChat(peerId, *sentId);
      if (!alive) co_return sentId;
      if (!sent) logger().webrtc.warn("failed to send DM");
    } else {
      logger().webrtc.warn("cannot send message to " + peer8(peerId) + " — no open connection");
      if (peerId == *ctx_.localPeerId) ctx_.messages.markSent(*sentId);  // a note to oneself, no other device
    }
  }
  // Reached without an identity too, and after a failed send; the error returns above skip it.
  if (ctx_.notifyOwnDevices) ctx_.notifyOwnDevices();
  co_return sentId;
}

void DirectMessaging::retryMessage(const std::string& peerId, const std::string& messageId) {
  if (!ctx_.messages.get(messageId)) return;
  // The failed mark goes even when no link is open; only the resend needs one.
  ctx_.messages.clearFailed(messageId);
  if (link_open(ctx_.connMgr, peerId)) spawn(resend(peerId, messageId));
}

Task<void> DirectMessaging::resend(std::string peerId, std::string messageId) {
  // No member is used after the wait, so this task needs no lifetime check.
  if (!co_await sendChat(peerId, messageId)) logger().webrtc.warn("failed to send encrypted DM");
}

void DirectMessaging::flushQueued(const std::string& peerId) {
  if (!ctx_.identityRef || !ctx_.localPeerId || !link_open(ctx_.connMgr, peerId)) return;
  // Three cases need no wait: the key is known, this link has already had its wait, or nothing is
  // queued that a key could protect. Otherwise the queue is held back so that it can go out
  // sealed.
  if (ctx_.peerKeys.knowsKey(peerId) || keyWaited_.contains(peerId) ||
      ctx_.messages.queued(*ctx_.localPeerId, peerId).empty())
    return startFlush(peerId);
  // A wait is already running and will flush whatever is queued when it ends; a second one would
  // restart its timeout.
  if (keyWaits_.contains(peerId)) return;
  KeyWait& wait = keyWaits_[peerId];
  // Ended from an idle turn: the subscription may not go inside its own round.
  wait.unsubscribe = ctx_.peerKeys.observable.subscribe([this, peerId] {
    // Runs on changes in the key store, which may concern other peers, hence the check for this
    // one. The idle timer takes the place of the timeout, so the wait ends early.
    if (auto wait = keyWaits_.find(peerId); wait != keyWaits_.end() && ctx_.peerKeys.knowsKey(peerId))
      wait->second.end = Timer::idle([this, peerId] { endKeyWait(peerId); });
  });
  wait.end = Timer::after(kKeyExchangeWait, [this, peerId] { endKeyWait(peerId); });
}

// Takes the ID by value: erasing the entry destroys the timer whose callback holds the caller's
// string, and a reference to it would dangle in the lines below.
void DirectMessaging::endKeyWait(std::string peerId) {
  keyWaits_.erase(peerId);
  // Remembered until the next link open, so that after a timeout later plain messages go out at
  // once instead of each waiting again.
  keyWaited_.insert(peerId);
  // Goes past the key check on purpose: after a timeout the messages are sent without a key. The
  // link may have closed during the wait, which startFlush checks again.
  startFlush(peerId);
}

void DirectMessaging::onLinkOpen(const std::string& peerId) {
  // A new link gives the peer a new chance to send its key, so the wait is allowed again.
  keyWaited_.erase(peerId);
  flushQueued(peerId);
}

void DirectMessaging::startFlush(const std::string& peerId) {
  if (!ctx_.localPeerId || !link_open(ctx_.connMgr, peerId)) return;
  // A message is marked as sent only after sendChat has finished, so a second flush running beside
  // the first would find the same messages and send them twice.
  if (!flushing_.insert(peerId).second) return;  // the running flush sends them
  spawn(flush(peerId));
}

Task<void> DirectMessaging::flush(std::string peerId) {
  auto alive = ctx_.lifetime.watch();
  // Each round sends what is queued; one stored meanwhile joins the next.
  // An ID goes out once per flush, whatever the store says of it afterwards.
  std::set<std::string> tried;
  std::size_t flushed = 0;
  // Example: A and B are queued and C is stored while B is being sent. The first round sends A and
  // B, the second finds C, and the third finds nothing untried and ends the loop.
  for (bool more = true; more && ctx_.localPeerId;) {
    more = false;
    for (const MessagePtr& m : ctx_.messages.queued(*ctx_.localPeerId, peerId)) {
      if (!tried.insert(m->id.str()).second) continue;
      const bool sent = co_await sendChat(peerId, m->id);
      // The object is gone here, so flushing_ must not be touched, not even to clear the entry.
      if (!alive) co_return;
      if (!sent) {
        logger().webrtc.warn("failed to flush queued message");
        // An earlier send in this round may have set this to true; without the reset the outer
        // loop would go on after the failure and try the messages behind the failed one.
        more = false;
        break;
      }
      ++flushed;
      more = true;
    }
  }
  // Cleared after success and failure alike, or no later flush to this peer could start. A round
  // that finds nothing untried awaits nothing, so no message can slip in between its look at the
  // queue and this line.
  flushing_.erase(peerId);
  if (flushed > 0)
    logger().sync.info("flushed " + std::to_string(flushed) + " queued messages to " + peer8(peerId));
}

void DirectMessaging::sendReadIds(const std::string& peerId, const std::vector<std::string>& ids) {
  // The receiver ignores lists over 1000 IDs, so a long history goes in parts.
  for (std::size_t at = 0; at < ids.size(); at += kMaxReceiptIds) {
    // With 2500 IDs and parts of 1000 the ranges are 0 to 1000, 1000 to 2000 and 2000 to 2500; the
    // minimum keeps the last one inside the list. An empty list sends nothing.
    const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kMaxReceiptIds));
    Json read = {
        {"type", "message-read"},
        {"messageIds", std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(at), end)}};
    if (!send_to_peer(ctx_.connMgr, peerId, std::move(read))) return;
  }
}

void DirectMessaging::sendTypingIndicator(const std::string& peerId, bool typing) {
  Json message = {{"type", "typing"}, {"isTyping", typing}};
  // The result is ignored: an indicator that finds no link is neither stored nor repeated.
  send_to_peer(ctx_.connMgr, peerId, std::move(message));
}

void DirectMessaging::sendReadReceipts(const std::string& peerId) {
  if (!ctx_.localPeerId || !link_open(ctx_.connMgr, peerId)) return;
  sendReadIds(peerId, ctx_.messages.readReceiptIds(peerId, *ctx_.localPeerId));
}

void DirectMessaging::sendGroupReadReceipts(const std::string& groupId) {
  if (!ctx_.localPeerId) return;
  // Each author gets a receipt for their own messages only, over the direct link to them; authors
  // without an open link are passed over.
  for (const auto& [author, ids] : ctx_.messages.groupReadReceiptIds(groupId, *ctx_.localPeerId))
    if (link_open(ctx_.connMgr, author)) sendReadIds(author, ids);
}

std::optional<Json> DirectMessaging::toggleReaction(const std::string& messageId, const std::string& emoji) {
  if (!ctx_.localPeerId) return std::nullopt;
  // Read before the store changes, because the same value picks the action put in the message
  // below.
  const bool remove = ctx_.reactions.has(messageId, emoji, *ctx_.localPeerId);
  if (remove) {
    ctx_.reactions.remove(messageId, emoji, *ctx_.localPeerId);
  } else {
    ctx_.reactions.add(messageId, emoji, *ctx_.localPeerId);
  }
  // The message names the resulting action rather than a toggle, so applying it twice on the other
  // side does not flip the reaction back.
  return Json{{"type", "message-reaction"},
              {"messageId", messageId},
              {"emoji", emoji},
              {"action", remove ? "remove" : "add"}};
}

void DirectMessaging::sendReaction(const std::string& peerId, const std::string& messageId,
                                   const std::string& emoji) {
  if (auto reaction = toggleReaction(messageId, emoji))
    send_to_peer(ctx_.connMgr, peerId, std::move(*reaction));
}

// The caller supplies the sealing, so these checks do not depend on how the text is encrypted. An
// error is for the user to see; an empty value means there is nothing to send; otherwise the store
// already holds the edit and the returned message carries the same body.
Task<Result<std::optional<Json>>> DirectMessaging::editLocally(std::string messageId, std::string newText,
                                                               Sealer seal, std::string failure) {
  auto alive = ctx_.lifetime.watch();
  std::optional<Json> none;
  if (!ctx_.identityRef || !ctx_.localPeerId) co_return none;
  if (auto length = check_message_length(newText); !length) co_return std::move(length).take_error();
  MessagePtr own = ctx_.messages.get(messageId);
  // Checked before sealing, so an edit of somebody else's message or of an unknown ID stops before
  // any encryption.
  if (!own || own->senderPeerId != *ctx_.localPeerId) co_return fail("Only your own messages can be edited");
  auto sealed = co_await seal(std::move(newText));
  if (!alive) co_return none;
  if (!sealed) {
    logger().crypto.error(failure, sealed.error());
    co_return fail(failure + " " + sealed.error());
  }
  if (!ctx_.messages.edit(messageId, sealed->first, sealed->second)) co_return none;
  co_return Json{{"type", "message-edit"},
                 {"messageId", messageId},
                 {"newBody", sealed->first},
                 {"encrypted", sealed->second}};
}

Task<Result<void>> DirectMessaging::sendEditMessage(std::string peerId, std::string messageId,
                                                    std::string newText) {
  auto alive = ctx_.lifetime.watch();
  Sealer seal = [this, peerId](std::string text) { return sealFor(peerId, std::move(text)); };
  auto edit = co_await editLocally(std::move(messageId), std::move(newText), std::move(seal),
                                   "encryption failed — edit not sent:");
  if (!edit) co_return std::move(edit).take_error();
  // The lifetime is tested first because ctx_ may be gone after the wait. An empty edit still
  // counts as success.
  if (alive && *edit) send_to_peer(ctx_.connMgr, peerId, std::move(**edit));
  co_return Result<void>{};
}

Json DirectMessaging::deleteLocally(const std::string& messageId) {
  ctx_.messages.remove(messageId);
  // The inner braces make an array of one ID, which the receiver's id_list needs: a bare string
  // would be read as an empty list.
  return Json{{"type", "message-deleted"}, {"messageIds", {messageId}}};
}

void DirectMessaging::sendDeleteMessage(const std::string& peerId, const std::string& messageId) {
  // The local removal happens while the argument is built, so it takes place whether or not a link
  // is open.
  send_to_peer(ctx_.connMgr, peerId, deleteLocally(messageId));
}

// ---- receiving ---------------------------------------------------------------

Task<void> handle_chat(HandlerContext& ctx, std::string peerId, Json message) {
  auto alive = ctx.lifetime.watch();
  std::optional<ChatMessage> received = ChatMessage::fromPeer(message["message"]);
  if (!received) co_return;  // the dispatcher has refused it already
  ChatMessage m = std::move(*received);
  // Once a peer's key is known its direct messages come sealed; a plain one
  // is a downgrade, not a message (groups without a key still talk in plain).
  if (!m.encrypted && !ctx.groups.isGroup(m.recipientPeerId) && ctx.peerKeys.knowsKey(peerId)) {
    logger().webrtc.warn("refused plaintext message from " + peer8(peerId) + " — its key is known");
    ctx.metrics.count("webrtc.refused_plaintext");
    co_return;
  }
  if (!m.senderName.empty()) ctx.messages.rememberName(m.senderPeerId, m.senderName);
  const AddOutcome added = co_await ctx.messages.addDurably(m);
  // A repeat stops here, so a message that arrives twice raises the unread count and the
  // notification once.
  if (!alive || added == AddOutcome::Repeat) co_return;
  ctx.messages.incrementUnread(ctx.groups.isGroup(m.recipientPeerId) ? m.recipientPeerId : m.senderPeerId);
  // Spawned rather than awaited, so that decrypting the preview does not hold up the receipt. It
  // gets a copy because m is still used below.
  spawn(notify_new_message(ctx, m));
  // Acknowledged only once the row is on disk: a crash before that must not
  // leave the sender believing a lost message arrived.
  if (added == AddOutcome::Stored) ctx.deliveryReceipts.add(peerId, m.id);
  if (ctx.notifyOwnDevices) ctx.notifyOwnDevices();
}

Task<void> handle_message_delivered(HandlerContext& ctx, std::string peerId, Json message) {
  // The IDs are claims by the peer, so they pass through own_messages_to before anything is
  // marked; the read handler does the same.
  ctx.messages.markDelivered(own_messages_to(ctx, peerId, id_list(message["messageIds"])));
  co_return;
}

Task<void> handle_message_read(HandlerContext& ctx, std::string peerId, Json message) {
  ctx.messages.markRead(own_messages_to(ctx, peerId, id_list(message["messageIds"])));
  co_return;
}

Task<void> handle_message_reaction(HandlerContext& ctx, std::string peerId, Json message) {
  const std::string messageId = message.value("messageId", "");
  const std::string emoji = message.value("emoji", "");
  const Json& action = message["action"];
  // Anything but the text "remove" counts as an add. The reaction is filed under the peer the
  // message came from, not under a name in the message, so a peer can change only its own.
  if (action.is_string() && action.get<std::string>() == "remove") {
    ctx.reactions.remove(messageId, emoji, peerId);
  } else {
    ctx.reactions.add(messageId, emoji, peerId);
  }
  co_return;
}

Task<void> handle_message_edit(HandlerContext& ctx, std::string peerId, Json message) {
  const std::string messageId = message.value("messageId", "");
  MessagePtr m = ctx.messages.get(messageId);
  // An edit for a message this side does not have is dropped without a log line; nothing is kept
  // for a message that may arrive later.
  if (!m) co_return;
  if (m->senderPeerId != peerId) {
    logger().webrtc.warn("rejected message-edit from " + peer8(peerId) + " — not the original sender");
    co_return;
  }
  const Json& encrypted = message["encrypted"];
  ctx.messages.edit(messageId, message.value("newBody", ""), encrypted.is_boolean() && encrypted.get<bool>());
  co_return;
}

Task<void> handle_message_deleted(HandlerContext& ctx, std::string peerId, Json message) {
  for (const std::string& id : id_list(message["messageIds"])) {
    MessagePtr m = ctx.messages.get(id);
    if (!m) continue;
    // Each ID is judged alone: in a list of the peer's own message, an unknown ID and somebody
    // else's message, only the first is removed and only the last is logged.
    if (m->senderPeerId != peerId) {
      logger().webrtc.warn("rejected message-deleted from " + peer8(peerId) + " — not the original sender");
      continue;
    }
    ctx.messages.remove(id);
  }
  co_return;
}

Task<void> handle_set_disappearing_timer(HandlerContext&, std::string peerId, Json message) {
  const Json& duration = message["duration"];
  // Reading a value of another type as an integer would throw, so anything else is logged as its
  // JSON text.
  const std::string ms =
      duration.is_number_integer() ? std::to_string(duration.get<std::int64_t>()) : duration.dump();
  logger().webrtc.info("peer " + peerId.substr(0, 8) + " set disappearing timer to " + ms + "ms");
  co_return;
}

void register_direct_messaging_handlers(Dispatcher& dispatcher) {
  // The keys must equal the "type" texts that the sending side puts in its messages, such as
  // "message-edit" in editLocally.
  dispatcher.setHandlers({
      {"chat", handle_chat},
      {"message-delivered", handle_message_delivered},
      {"message-read", handle_message_read},
      {"message-reaction", handle_message_reaction},
      {"message-edit", handle_message_edit},
      {"message-deleted", handle_message_deleted},
      {"set-disappearing-timer", handle_set_disappearing_timer},
  });
}

}  // namespace tessaryn::client
