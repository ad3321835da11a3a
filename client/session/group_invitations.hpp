// Group invitations: building one member's "group-invite" (the group record,
// and the group key sealed for that member's agreement key when it is
// known), the two link-open steps for shared groups (the key re-send and the
// announcement), and the handler of a received invitation with its checks:
// a known group keeps its name and members; a key is taken only in the
// proper form and only from a member.
#pragma once

#include <optional>
#include <string>

#include "client/runtime/task.hpp"
#include "client/stores/group_store.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class Dispatcher;
struct HandlerContext;

// The record as an invitation carries it.
Json group_invite_record(const Group& group);
// The invitation for `peerId`: with `encryptedGroupKey` when a key is given,
// the peer's agreement key is known and sealing succeeds.
Task<Json> build_group_invite(HandlerContext& ctx, std::string peerId, Group group,
                              std::optional<std::string> key);
// Builds and sends it; false when the link refused it or is not open.
Task<bool> send_group_invite(HandlerContext& ctx, std::string peerId, Group group,
                             std::optional<std::string> key);

// Link-open step: every group shared with the peer gets its current key.
Task<void> resend_group_keys(HandlerContext& ctx, std::string peerId);
// Link-open step: every group the peer belongs to, announced without key.
void announce_groups(HandlerContext& ctx, const std::string& peerId);

Task<void> handle_group_invite(HandlerContext& ctx, std::string peerId, Json message);

}  // namespace tessaryn::client
