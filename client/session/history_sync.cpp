// The history-sync request, answer and their handlers; see history_sync.hpp.
#include "client/session/history_sync.hpp"

#include <algorithm>

#include "client/links/connection_manager.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"

namespace tessaryn::client {
namespace {

bool has_member(const Group& group, const std::string& peerId) {
  return std::find(group.members.begin(), group.members.end(), peerId) != group.members.end();
}

// Sends the messages in as few answers as the receiver's count and size
// bounds allow; false once a send fails.
bool send_in_parts(HandlerContext& ctx, const std::string& peerId, const std::vector<MessagePtr>& missing) {
  const std::size_t budget = peer_text_budget(ctx.connMgr, peerId);
  Json part = Json::array();
  std::size_t size = 0;
  // Sends the collected part and starts an empty one. With nothing collected it answers true, so
  // an empty list counts as sent.
  auto flush = [&] {
    if (part.empty()) return true;
    Json response = {{"type", "sync-response"}, {"messages", std::move(part)}};
    part = Json::array();
    size = 0;
    return send_to_peer(ctx.connMgr, peerId, std::move(response));
  };
  for (const MessagePtr& m : missing) {
    Json record = m->wireForm();
    // The extra one stands for the comma between two records.
    const std::size_t length = record.dump().size() + 1;
    // The bounds are tested before the record is added. With a budget of 1000 and lengths 401, 501
    // and 301, the first two (902) go out together and the third starts a new part, as 1203 would
    // be too much. A record over the budget by itself still goes out, alone in its part.
    if (!part.empty() && (size + length > budget || part.size() == kMaxSyncResponseMessages) && !flush())
      return false;
    size += length;
    part.push_back(std::move(record));
  }
  // The last part has not reached a bound, so it has to be sent here.
  return flush();
}

// A message belongs to the conversation with the peer when it passes
// between the two, or goes to a group both belong to.
bool belongs(const ChatMessage& m, const std::string& local, const std::string& peerId,
             const std::vector<std::string>& sharedGroups) {
  if ((m.senderPeerId == local && m.recipientPeerId == peerId) ||
      (m.senderPeerId == peerId && m.recipientPeerId == local))
    return true;
  // For a group message the sender is not compared, because a peer also passes on what a third
  // member wrote.
  return std::find(sharedGroups.begin(), sharedGroups.end(), m.recipientPeerId) != sharedGroups.end();
}

}  // namespace

std::vector<std::string> shared_group_ids(const HandlerContext& ctx, const std::string& peerId) {
  std::vector<std::string> ids;
  // Without a local ID no group can count as shared, so the result is empty.
  if (!ctx.localPeerId) return ids;
  for (const Group& group : ctx.groups.all())
    if (has_member(group, *ctx.localPeerId) && has_member(group, peerId)) ids.push_back(group.id);
  return ids;
}

bool send_sync_request(HandlerContext& ctx, const std::string& peerId) {
  if (!ctx.localPeerId || !link_open(ctx.connMgr, peerId)) return false;
  Json request = {
      {"type", "sync-request"},
      {"conversationWith", *ctx.localPeerId},
      {"knownIds", ctx.messages.idsForHistorySync(*ctx.localPeerId, peerId, shared_group_ids(ctx, peerId))}};
  return send_to_peer(ctx.connMgr, peerId, std::move(request));
}

Task<void> handle_sync_request(HandlerContext& ctx, std::string peerId, Json message) {
  if (!ctx.identityRef || !ctx.localPeerId) co_return;
  std::vector<std::string> known;
  for (const Json& id : message["knownIds"]) known.push_back(id.get<std::string>());
  // The peer is the one the link belongs to; the request's conversationWith is not read, so it
  // cannot select another conversation.
  const auto missing =
      ctx.messages.missingForPeer(*ctx.localPeerId, peerId, known, shared_group_ids(ctx, peerId));
  // A peer that lacks nothing gets no answer at all, not an empty one.
  if (missing.empty() || !link_open(ctx.connMgr, peerId)) co_return;
  // Parts sent before a failure are not taken back, and the rest is dropped.
  if (!send_in_parts(ctx, peerId, missing))
    logger().sync.warn("failed to send sync-response to", peer8(peerId));
}

Task<void> handle_sync_response(HandlerContext& ctx, std::string peerId, Json message) {
  if (!ctx.localPeerId) co_return;
  // Worked out once for the whole answer; the loop below never waits, so the list cannot go stale
  // under it.
  const std::vector<std::string> sharedGroups = shared_group_ids(ctx, peerId);
  std::size_t added = 0;
  std::size_t duplicates = 0;
  for (const Json& element : message["messages"]) {
    std::optional<ChatMessage> m = ChatMessage::fromPeer(element);
    // Elements that cannot be read or belong to another conversation are skipped singly, and the
    // rest of the answer is still used.
    if (!m || !belongs(*m, *ctx.localPeerId, peerId, sharedGroups)) continue;
    // add answers false for a message that is not new. Of five elements, one unreadable, one
    // foreign and one already held, two count as added and one as duplicate; the skipped two
    // appear in neither number.
    if (ctx.messages.add(std::move(*m))) {
      ++added;
    } else {
      ++duplicates;
    }
  }
  if (duplicates > 0)
    logger().sync.info("sync-response from " + short_peer_id(peerId) + ": " + std::to_string(added) +
                       " new, " + std::to_string(duplicates) + " duplicate");
}

}  // namespace tessaryn::client
