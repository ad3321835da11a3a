// The one send path of the peer protocol.
#include "client/session/peer_send.hpp"

#include "client/links/connection_manager.hpp"
#include "client/session/wire.hpp"

namespace tessaryn::client {

bool link_open(const ConnectionManager& links, const std::string& peerId) {
  auto link = links.get(peerId);
  return link && link->isOpen();
}

bool send_to_peer(ConnectionManager& links, const std::string& peerId, Json message) {
  return links.sendTo(peerId, wire(std::move(message)));
}

}  // namespace tessaryn::client
