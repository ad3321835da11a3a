// History sync between any two linked peers on the message store: the
// requester lists the IDs it holds of the direct conversation and of every
// group the two share; the other side answers with the messages missing from
// that list, in answers small enough for the receiver to take. Received
// messages are kept only when they belong to the conversation with the
// sender, and raise no notification, receipt or unread count.
#pragma once

#include <string>
#include <vector>

#include "client/runtime/task.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

struct HandlerContext;

inline constexpr std::size_t kMaxSyncResponseMessages = 2000;  // per "sync-response" the receiver accepts

// The groups whose members include both the local user and the peer.
std::vector<std::string> shared_group_ids(const HandlerContext& ctx, const std::string& peerId);
// Sends "sync-request"; false without a local peer ID or an open link.
bool send_sync_request(HandlerContext& ctx, const std::string& peerId);

Task<void> handle_sync_request(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_sync_response(HandlerContext& ctx, std::string peerId, Json message);

}  // namespace tessaryn::client
