// What a peer is to us; see peer_standing.hpp.
#include "client/protocol/peer_standing.hpp"

#include "client/protocol/handler_context.hpp"
#include "client/stores/contact_store.hpp"
#include "client/stores/group_store.hpp"

namespace tessaryn::client {

std::string_view peer_standing_name(PeerStanding standing) {
  switch (standing) {
    case PeerStanding::Contact:
      return "contact";
    case PeerStanding::OwnDevice:
      return "own-device";
    case PeerStanding::GroupCoMember:
      return "group-member";
    case PeerStanding::Pending:
      return "pending";
    case PeerStanding::Stranger:
      break;
  }
  return "stranger";
}

PeerStanding peer_standing(const HandlerContext& ctx, const std::string& peerId) {
  if (ctx.localPeerId && *ctx.localPeerId == peerId) return PeerStanding::OwnDevice;
  if (auto relation = ctx.contacts.relation(peerId))
    return relation->status == "accepted" ? PeerStanding::Contact : PeerStanding::Pending;
  if (ctx.localPeerId && ctx.groups.shareAny(*ctx.localPeerId, peerId)) return PeerStanding::GroupCoMember;
  return PeerStanding::Stranger;
}

}  // namespace tessaryn::client
