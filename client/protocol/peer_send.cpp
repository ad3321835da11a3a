// The one send path of the peer protocol.
#include "client/protocol/peer_send.hpp"

#include <algorithm>

#include "client/links/connection_manager.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/wire.hpp"

namespace tessaryn::client {

// Wraps a message with `wire` and hands the text to the link manager, with helpers for link state
// and text length.
bool link_open(const ConnectionManager& links, const std::string& peerId) {
  auto link = links.get(peerId);
  return link && link->isOpen();
}

std::size_t peer_text_budget(const ConnectionManager& links, const std::string& peerId) {
  constexpr std::size_t kEnvelopeRoom = 1024;
  std::size_t budget = kMaxPeerMessageBytes;
  if (auto linkMax = links.maxMessageSize(peerId)) budget = std::min<std::size_t>(budget, *linkMax);
  // A limit of 1024 or less is returned whole, since subtracting would give zero or wrap the
  // unsigned value: 1025 gives 1, 1000 stays 1000.
  return budget > kEnvelopeRoom ? budget - kEnvelopeRoom : budget;
}

bool send_to_peer(ConnectionManager& links, const std::string& peerId, Json message) {
  return links.sendTo(peerId, wire(std::move(message)));
}

}  // namespace tessaryn::client
