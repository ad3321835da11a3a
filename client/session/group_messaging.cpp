// Group creation, sending, removal with key rotation and leaving, and the
// removal and leave handlers; see group_messaging.hpp.
#include "client/session/group_messaging.hpp"

#include <algorithm>

#include "client/links/connection_manager.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"
#include "client/session/direct_messaging.hpp"
#include "client/session/group_invitations.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"

namespace tessaryn::client {
namespace {

std::string group8(const std::string& groupId) { return short_peer_id(groupId) + "..."; }

// The group key seals a text; a group without key sends it as it is.
Task<Result<std::pair<std::string, bool>>> seal_for_group(std::optional<std::string> key, std::string text) {
  // The false tells the caller that the body is plain, and it travels with the message as its
  // encrypted flag.
  if (!key) co_return std::pair<std::string, bool>{std::move(text), false};
  Json args = {{"keyHex", *key}, {"plaintext", text}};
  Result<Json> sealed = co_await call("encrypt_group_message", std::move(args));
  if (!sealed) co_return std::move(sealed).take_error();
  // An answer that is no text counts as a failure; the text is not sent in plain instead.
  if (!sealed->is_string()) co_return fail("not a text");
  co_return std::pair<std::string, bool>{sealed->get<std::string>(), true};
}

void reject(HandlerContext& ctx, const std::string& text) {
  logger().webrtc.warn(text);
  ctx.metrics.count("webrtc.rejected");
}

}  // namespace

// True means at least one send worked, not that everyone was reached. With members A, B and C,
// where A's link is open, B's is closed and C's send fails, the answer is true, with one warning
// for C and none for B.
bool GroupMessaging::broadcast(const std::string& groupId, const Json& message) {
  auto group = ctx_.groups.get(groupId);
  if (!group) return false;
  bool sent = false;
  for (const std::string& member : group->members) {
    if (ctx_.localPeerId && member == *ctx_.localPeerId) continue;
    if (!link_open(ctx_.connMgr, member)) continue;
    if (send_to_peer(ctx_.connMgr, member, message)) {
      sent = true;
    } else {
      logger().webrtc.warn("failed to send group message", peer8(member));
    }
  }
  return sent;
}

Task<Result<Group>> GroupMessaging::createGroup(std::string name, std::vector<std::string> memberPeerIds) {
  auto alive = ctx_.lifetime.watch();
  if (!ctx_.identityRef || !ctx_.localPeerId) co_return fail("no identity");
  // The local user goes in first; the invitation loop below relies on this when it starts at the
  // second entry. It also means that naming oneself among the given members adds no second entry.
  std::vector<std::string> members{*ctx_.localPeerId};
  for (const std::string& given : memberPeerIds) {
    auto peerId = normalize_peer_id(given);
    // One bad ID fails the whole call, before anything has been created.
    if (!peerId) co_return fail("not a peer ID: " + given);
    if (std::find(members.begin(), members.end(), *peerId) == members.end()) members.push_back(*peerId);
  }
  Group group = co_await ctx_.groups.create(std::move(name), members, *ctx_.localPeerId);
  // The group exists by now, so it is returned as a success even if the session ended; only the
  // invitations are skipped.
  if (!alive) co_return group;
  const std::optional<std::string> key = ctx_.groups.keyOf(group.id);
  for (auto member = members.begin() + 1; member != members.end(); ++member) {
    if (!link_open(ctx_.connMgr, *member)) continue;
    // The result is dropped on purpose of the flow: a failed or skipped invitation does not undo
    // the group, and resend_group_keys covers the member when its link opens.
    co_await send_group_invite(ctx_, *member, group, key);
    if (!alive) co_return group;
  }
  co_return group;
}

Task<Result<std::optional<std::string>>> GroupMessaging::sendGroupMessage(
    std::string groupId, std::string text, std::optional<std::string> replyTo) {
  auto alive = ctx_.lifetime.watch();
  std::optional<std::string> sentId;
  if (!ctx_.identityRef || !ctx_.localPeerId) co_return sentId;
  // Measured on the typed text, before sealing changes its length.
  if (auto length = check_message_length(text); !length) co_return std::move(length).take_error();
  if (!ctx_.groups.isGroup(groupId)) co_return sentId;
  auto sealed = co_await seal_for_group(ctx_.groups.keyOf(groupId), std::move(text));
  if (!alive) co_return sentId;
  if (!sealed) {
    logger().crypto.error("group encryption failed — message not sent:", sealed.error());
    // Nothing has been stored at this point, so a failed encryption leaves no message behind.
    co_return fail("group encryption failed — message not sent: " + sealed.error());
  }
  ChatMessage m =
      MessageStore::newMessage(*ctx_.localPeerId, ctx_.identityRef->name(), groupId, std::move(sealed->first),
                               sealed->second, "text", replyTo.value_or(""));
  sentId = m.id;
  // The ID and the wire form are both taken before the message is moved into the store on the next
  // line.
  Json chat = {{"type", "chat"}, {"message", m.wireForm()}};
  ctx_.messages.add(std::move(m));
  ctx_.metrics.count("messages.sent");
  // Members without an open link get it through history sync later.
  if (broadcast(groupId, chat)) ctx_.messages.markSent(*sentId);
  if (ctx_.notifyOwnDevices) ctx_.notifyOwnDevices();
  co_return sentId;
}

void GroupMessaging::sendGroupReaction(const std::string& groupId, const std::string& messageId,
                                       const std::string& emoji) {
  if (auto reaction = direct_.toggleReaction(messageId, emoji)) broadcast(groupId, *reaction);
}

Task<Result<void>> GroupMessaging::sendGroupEditMessage(std::string groupId, std::string messageId,
                                                        std::string newText) {
  auto alive = ctx_.lifetime.watch();
  // The key is read once, when the edit starts. The lambda is no coroutine itself: it copies the
  // key into seal_for_group's own parameter, so the running task does not depend on the closure
  // staying alive.
  Sealer seal = [key = ctx_.groups.keyOf(groupId)](std::string text) {
    return seal_for_group(key, std::move(text));
  };
  auto edit = co_await direct_.editLocally(std::move(messageId), std::move(newText), std::move(seal),
                                           "group encryption failed — edit not sent:");
  if (!edit) co_return std::move(edit).take_error();
  // The outer result holds success or failure, the inner optional the message for the others. An
  // empty one means there is nothing to tell, and the call still succeeds.
  if (alive && *edit) broadcast(groupId, **edit);
  co_return Result<void>{};
}

void GroupMessaging::sendGroupDeleteMessage(const std::string& groupId, const std::string& messageId) {
  // The local deletion runs first, as the argument, so it takes place even when no member is
  // linked.
  broadcast(groupId, direct_.deleteLocally(messageId));
}

Task<Result<void>> GroupMessaging::removeGroupMember(std::string groupId, std::string peerId) {
  auto alive = ctx_.lifetime.watch();
  // A key for a group that does not exist would only leave a stray row.
  if (!ctx_.groups.isGroup(groupId)) co_return fail("unknown group " + group8(groupId));
  // Unlike in createGroup, a text that is no peer ID is kept as given instead of failing the call.
  peerId = normalize_peer_id(peerId).value_or(peerId);
  // The new key is made before anything changes, so a failure here leaves members and key as they
  // were.
  Result<Json> key = co_await call("generate_group_key");
  if (!alive) co_return Result<void>{};
  if (!key || !key->is_string()) {
    const std::string error = key ? std::string("not a key") : key.error();
    logger().crypto.warn("failed to rotate group key, aborting member removal:", error);
    co_return fail("failed to rotate group key, aborting member removal: " + error);
  }
  ctx_.groups.removeMember(groupId, peerId);
  // No wait stands between the removal and the new key, so no task can resume in between and seal
  // for the reduced group under the old key.
  ctx_.groups.setKey(groupId, key->get<std::string>());
  logger().crypto.info("rotated group key after removing " + peer8(peerId));
  // Read again after the removal, so that the invitations below follow the reduced member list.
  auto group = ctx_.groups.get(groupId);
  if (!group) co_return Result<void>{};
  Json notice = {{"type", "group-member-removed"}, {"groupId", groupId}, {"removedPeerId", peerId}};
  // The notice is needed besides the invitations: handle_group_invite leaves the members of a
  // known group alone, so the new key by itself would not take the removed peer off the others'
  // lists.
  broadcast(groupId, notice);
  for (const std::string& member : group->members) {
    if ((ctx_.localPeerId && member == *ctx_.localPeerId) || !link_open(ctx_.connMgr, member)) continue;
    // Each member gets the key sealed for its own agreement key. A member without an open link is
    // passed over here and gets the current key from resend_group_keys later.
    co_await send_group_invite(ctx_, member, *group, key->get<std::string>());
    if (!alive) co_return Result<void>{};
  }
  co_return Result<void>{};
}

void GroupMessaging::leaveGroup(const std::string& groupId) {
  Json leave = {{"type", "group-leave"}, {"groupId", groupId}};
  // Must come before the removal: broadcast takes the members from the stored group and would send
  // nothing once it is gone.
  broadcast(groupId, leave);
  ctx_.groups.remove(groupId);
  logger().sync.info("left group " + group8(groupId));
}

Task<void> handle_group_member_removed(HandlerContext& ctx, std::string peerId, Json message) {
  const std::string groupId = message["groupId"].get<std::string>();
  auto group = ctx.groups.get(groupId);
  if (!group) {
    reject(ctx, "rejected group-member-removed for unknown group " + group8(groupId));
    co_return;
  }
  // A group without a known creator accepts no removal notice at all.
  if (!group->creatorPeerId || *group->creatorPeerId != peerId) {
    reject(ctx, "rejected group-member-removed from " + peer8(peerId) + " — not the group creator");
    co_return;
  }
  const std::string removed = message["removedPeerId"].get<std::string>();
  // Falls back to the text as given, just as removeGroupMember does. The new key is not part of
  // this notice; it arrives in an invitation of its own.
  ctx.groups.removeMember(groupId, normalize_peer_id(removed).value_or(removed));
  logger().sync.info("member removed from group " + group8(groupId));
}

Task<void> handle_group_leave(HandlerContext& ctx, std::string peerId, Json message) {
  const std::string groupId = message["groupId"].get<std::string>();
  auto group = ctx.groups.get(groupId);
  // A leave for an unknown group or from a peer that is no member is ignored without a warning or
  // a count, so a repeated notice does no harm. The sender can only take itself off the list.
  if (!group || std::find(group->members.begin(), group->members.end(), peerId) == group->members.end())
    co_return;
  ctx.groups.removeMember(groupId, peerId);
  logger().sync.info(peer8(peerId) + " left group " + group8(groupId));
}

void register_group_handlers(Dispatcher& dispatcher) {
  dispatcher.setHandlers({
      {"group-invite", handle_group_invite},
      {"group-member-removed", handle_group_member_removed},
      {"group-leave", handle_group_leave},
  });
}

}  // namespace tessaryn::client
