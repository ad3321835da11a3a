// What a peer is to us; see peer_standing.hpp.
#include "client/protocol/peer_standing.hpp"

#include "client/protocol/handler_context.hpp"
#include "client/stores/contact_store.hpp"
#include "client/stores/group_store.hpp"

namespace tessaryn::client {

// Works out one standing per peer from our own ID, the contact relation and the shared groups, and
// gives each standing its name. The order of the tests is the rule, because a peer can match
// several of them.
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
    case PeerStanding::Blocked:
      return "blocked";
    case PeerStanding::Stranger:
      break;
  }
  return "stranger";
}

PeerStanding peer_standing(const HandlerContext& ctx, const std::string& peerId) {
  if (ctx.localPeerId && *ctx.localPeerId == peerId) return PeerStanding::OwnDevice;
  const auto relation = ctx.contacts.relation(peerId);
  if (relation && relation->status == "accepted") return PeerStanding::Contact;
  // Tested before the groups, so sharing a group does not lift a block.
  if (relation && relation->status == "blocked") return PeerStanding::Blocked;
  // Tested before pending, so a co-member with an open request keeps its group standing.
  if (ctx.localPeerId && ctx.groups.shareAny(*ctx.localPeerId, peerId)) return PeerStanding::GroupCoMember;
  // A declined peer is a stranger again.
  if (relation && relation->status == "pending") return PeerStanding::Pending;
  return PeerStanding::Stranger;
}

}  // namespace tessaryn::client
