// LinkSignaling: the glue between the link registry and the discovery
// server's relay. Every link's negotiation messages leave through the relay
// to its remote peer; every relayed message is applied to the sender's link.
// Only an "offer" (the answering side) or our own dial creates a link: an
// answer or candidate that finds no link of its sender is dropped, so a
// stray signal never passes for a link to that peer.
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

  // Offering side: the peer's live link if it has negotiated; otherwise an
  // offer on the live link that never did, or on a new one (`done` learns
  // how sending it went).
  std::shared_ptr<PeerLink> connect(const std::string& peerId, PeerLink::Done done = {});
  // The discovery client's onSignal: the sender's link applies the payload;
  // a failure is logged, a signal without a link is dropped (debug).
  void onSignal(const std::string& fromPeerId, const SignalPayload& payload);
  // True (and logged) for an offer that renegotiates a connection while no
  // link of ours has heard from that peer: it comes from a link to a run of
  // ours that has ended, and a fresh link answering it could never open.
  bool isStaleRenegotiation(const std::string& fromPeerId, const SignalPayload& payload) const;

 private:
  std::shared_ptr<PeerLink> linkTo(const std::string& peerId);
  void replaceRestartedLink(const std::string& fromPeerId, const std::string& sdp);

  ConnectionManager& links_;
  Relay relay_;
  HandlersFor handlersFor_;
};

}  // namespace tessaryn::client
