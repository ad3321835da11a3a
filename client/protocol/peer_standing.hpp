// PeerStanding: what a linked peer is to us, which decides the kinds of
// message it may send (sender_rules.hpp). Worked out from the contact list,
// the groups we hold and our own peer ID at the moment a message arrives, so
// an accepted request or a new group takes effect on the next message.
#pragma once

#include <string>
#include <string_view>

namespace tessaryn::client {

struct HandlerContext;

enum class PeerStanding {
  Contact,        // an accepted contact
  OwnDevice,      // another device of our own identity
  GroupCoMember,  // listed in a group we hold, not a contact
  Pending,        // a contact request under way, in either direction
  Stranger,
  Blocked,  // the user blocked it: nothing it sends is taken
};

// The name used in counters and logs: "contact", "own-device", "group-member",
// "pending", "stranger", "blocked".
std::string_view peer_standing_name(PeerStanding standing);

PeerStanding peer_standing(const HandlerContext& ctx, const std::string& peerId);

}  // namespace tessaryn::client
