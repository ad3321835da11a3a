// LinkSignaling: the glue between the link registry and the discovery
// server's relay. Every link's negotiation messages leave through the relay
// to its remote peer; every relayed message is applied to the sender's link,
// which is created on the first one (the answering side).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/links/connection_manager.hpp"

namespace tessaryn::client {

class LinkSignaling {
 public:
  // Passes one payload to the discovery client's sendSignal for that target.
  using Relay = std::function<void(const std::string& targetPeerId, const SignalPayload& payload)>;
  // The callbacks a new link to that peer gets.
  using HandlersFor = std::function<PeerLink::Handlers(const std::string& peerId)>;

  LinkSignaling(ConnectionManager& links, Relay relay, HandlersFor handlersFor);

  // Offering side: the peer's live link if there is one, otherwise a new link
  // with its offer on the way (`done` learns how sending it went).
  std::shared_ptr<PeerLink> connect(const std::string& peerId, PeerLink::Done done = {});
  // The discovery client's onSignal: the sender's link applies the payload;
  // a failure is logged.
  void onSignal(const std::string& fromPeerId, const SignalPayload& payload);

 private:
  std::shared_ptr<PeerLink> linkTo(const std::string& peerId);

  ConnectionManager& links_;
  Relay relay_;
  HandlersFor handlersFor_;
};

}  // namespace tessaryn::client
