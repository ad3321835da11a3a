// Sender rules: which peers may send each kind of the peer-message catalogue.
// Contacts and our own devices may send what their kind is for; a peer we
// share a group with only what concerns a group we both hold (and receipts
// and history sync); a stranger or a peer with a request under way only
// contact requests and answers, the key exchange and presence. Changes of the
// change feed come only from our own devices, server lists only from contacts.
#pragma once

#include <string>
#include <string_view>

#include "client/protocol/peer_standing.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

struct HandlerContext;

// True when a peer of that standing may send the message (its fields already
// valid). Kinds the catalogue does not list are never allowed.
bool may_send(const HandlerContext& ctx, PeerStanding standing, const std::string& peerId,
              std::string_view type, const Json& message);

}  // namespace tessaryn::client
