// Invitations, the key re-send and announcement on link open, and the
// "group-invite" handler; see group_invitations.hpp.
#include "client/session/group_invitations.hpp"

#include <algorithm>

#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/json_fields.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"
#include "client/session/peer_keys.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"

namespace tessaryn::client {
namespace {

bool is_member(const Group& group, const std::string& peerId) {
  return std::find(group.members.begin(), group.members.end(), peerId) != group.members.end();
}

// The group an invitation describes; member IDs in this side's form (texts
// that are no peer ID can never match a peer and are left out).
Group invited_group(const Json& record) {
  // The dispatcher's field checks are relied on here: id, name and members are read without a
  // test, while the optional creatorPeerId is tested below.
  Group group;
  group.id = record["id"].get<std::string>();
  group.name = record["name"].get<std::string>();
  for (const Json& member : record["members"]) {
    auto peerId = normalize_peer_id(member.get<std::string>());
    // Comparing after normalizing makes two spellings of one peer ID count as one member, so a
    // list of A, A in another spelling and B gives two entries.
    if (peerId && !is_member(group, *peerId)) group.members.push_back(*peerId);
  }
  const Json* creator = field(record, "creatorPeerId");
  // A creator text that is no peer ID leaves the field empty, and handle_group_member_removed then
  // refuses removal notices for this group from everyone.
  if (is_text(creator)) group.creatorPeerId = normalize_peer_id(creator->get<std::string>());
  return group;
}

// The key an invitation carries, opened with the sender's pinned key.
Task<std::optional<std::string>> open_group_key(HandlerContext& ctx, std::string peerId, Json message) {
  const Json* sealed = field(message, "encryptedGroupKey");
  auto pinned = ctx.peerKeys.getPeerX25519Key(peerId);
  // An announcement without a key ends here without a warning, as does a key from a sender whose
  // agreement key is not pinned yet. The test also has to come before *sealed is read.
  if (!is_text(sealed) || !pinned) co_return std::nullopt;
  Json args = {{"remoteX25519PublicHex", *pinned}, {"remotePeerId", peerId}, {"ciphertextHex", *sealed}};
  Result<Json> opened = co_await call("decrypt_from_peer", std::move(args));
  // A failed call and an answer that is no text end the same way, without a key. The error may be
  // read only in the failed case, hence the choice in the log line.
  if (!opened || !opened->is_string()) {
    logger().crypto.warn("failed to decrypt group key", opened ? std::string("not a text") : opened.error());
    co_return std::nullopt;
  }
  co_return opened->get<std::string>();
}

}  // namespace

Json group_invite_record(const Group& group) {
  Json record = {{"id", group.id}, {"name", group.name}, {"members", group.members}};
  // The field is left out rather than sent as null when no creator is known; invited_group reads
  // both as no creator.
  if (group.creatorPeerId) record["creatorPeerId"] = *group.creatorPeerId;
  return record;
}

Task<Json> build_group_invite(HandlerContext& ctx, std::string peerId, Group group,
                              std::optional<std::string> key) {
  Json invite = {{"type", "group-invite"}, {"group", group_invite_record(group)}};
  auto pinned = ctx.peerKeys.getPeerX25519Key(peerId);
  // The invitation still goes out without the key, so the peer learns of the group now and can get
  // the key from resend_group_keys on a later link.
  if (!key || !pinned) co_return invite;
  Json args = {{"remoteX25519PublicHex", *pinned}, {"remotePeerId", peerId}, {"plaintext", *key}};
  // ctx is not touched after this wait, so no lifetime watch is needed here; callers that go on
  // using ctx keep their own.
  Result<Json> sealed = co_await call("encrypt_for_peer", std::move(args));
  if (sealed && sealed->is_string()) {
    invite["encryptedGroupKey"] = *sealed;
  } else {
    logger().crypto.warn("failed to encrypt group key", sealed ? std::string("not a text") : sealed.error());
  }
  co_return invite;
}

Task<bool> send_group_invite(HandlerContext& ctx, std::string peerId, Group group,
                             std::optional<std::string> key) {
  auto alive = ctx.lifetime.watch();
  Json invite = co_await build_group_invite(ctx, peerId, std::move(group), std::move(key));
  // The order matters: alive is tested first, so ctx.connMgr is not reached once the session has
  // ended during the sealing.
  co_return alive&& send_to_peer(ctx.connMgr, peerId, std::move(invite));
}

Task<void> resend_group_keys(HandlerContext& ctx, std::string peerId) {
  auto alive = ctx.lifetime.watch();
  for (const Group& group : ctx.groups.all()) {
    // Tested again for each group, because sending waits for the sealing and the identity or the
    // link may be gone by the next round.
    if (!ctx.identityRef || !ctx.localPeerId || !link_open(ctx.connMgr, peerId)) co_return;
    if (!is_member(group, *ctx.localPeerId) || !is_member(group, peerId)) continue;
    const bool sent = co_await send_group_invite(ctx, peerId, group, ctx.groups.keyOf(group.id));
    // Must come before the loop goes on, since the next round reads ctx again.
    if (!alive) co_return;
    const std::string names = short_peer_id(group.id) + "... to " + peer8(peerId);
    if (sent) {
      logger().crypto.info("re-sent group key for " + names);
    } else {
      logger().crypto.warn("failed to re-send group key for " + names);
    }
  }
}

// Runs without waiting and seals nothing, so the peer can learn of the groups before any agreement
// key is known. A failed send is not reported.
void announce_groups(HandlerContext& ctx, const std::string& peerId) {
  for (const Group& group : ctx.groups.all()) {
    if (!is_member(group, peerId)) continue;
    Json invite = {{"type", "group-invite"}, {"group", group_invite_record(group)}};
    send_to_peer(ctx.connMgr, peerId, std::move(invite));
  }
}

Task<void> handle_group_invite(HandlerContext& ctx, std::string peerId, Json message) {
  auto alive = ctx.lifetime.watch();
  Group invited = invited_group(message["group"]);
  const std::string groupId = invited.id;
  // Only an unknown group is stored from the invitation. For a known one the call changes nothing,
  // and the invitation serves at most to deliver a key.
  if (ctx.groups.addIfUnknown(invited)) {
    ctx.messages.refileGroup(groupId);
    logger().sync.info("received group invite: " + invited.name + " from " + peer8(peerId));
  }
  std::optional<std::string> key = co_await open_group_key(ctx, peerId, message);
  if (!alive || !key) co_return;
  // is_hex_key works on a JSON value, so the opened text is wrapped for the check. The check runs
  // before the group lookup, so a malformed key is counted as rejected even if the group is gone.
  if (const Json text(*key); !is_hex_key(&text)) {
    logger().crypto.warn("rejected invalid group key format from " + peer8(peerId));
    ctx.metrics.count("webrtc.rejected");
    co_return;
  }
  // The stored record decides; a group left meanwhile takes no key.
  auto group = ctx.groups.get(groupId);
  if (!group) co_return;
  // The check uses the stored members, not those in the message: a peer that adds itself to the
  // list in an invitation for a known group is still refused.
  if (!is_member(*group, peerId)) {
    logger().crypto.warn("rejected group key from " + peer8(peerId) + " — not a member of " + group->name);
    co_return;
  }
  // Keys are kept in lower case, so "AB12..." and "ab12..." end up as the same stored text.
  ctx.groups.setKey(groupId, lower_hex(*key));
  logger().crypto.info("received group key for " + group->name);
}

}  // namespace tessaryn::client
