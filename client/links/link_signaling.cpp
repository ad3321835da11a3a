// Links get a send-signal function bound to their own peer ID, so a link
// never talks to anyone but the peer it was made for.
#include "client/links/link_signaling.hpp"

#include "client/links/sdp_session_id.hpp"
#include "client/runtime/logger.hpp"

namespace tessaryn::client {

LinkSignaling::LinkSignaling(ConnectionManager& links, Relay relay, HandlersFor handlersFor)
    : links_(links), relay_(std::move(relay)), handlersFor_(std::move(handlersFor)) {}

std::shared_ptr<PeerLink> LinkSignaling::linkTo(const std::string& peerId) {
  Relay relay = relay_;
  return links_.getOrCreate(
      peerId, [relay, peerId](const SignalPayload& payload) { relay(peerId, payload); },
      handlersFor_ ? handlersFor_(peerId) : PeerLink::Handlers{});
}

std::shared_ptr<PeerLink> LinkSignaling::connect(const std::string& peerId, PeerLink::Done done) {
  if (auto existing = links_.get(peerId); existing && existing->isAlive() && existing->hasNegotiated()) {
    if (done) done({});
    return existing;
  }
  auto link = linkTo(peerId);
  link->createOffer(std::move(done));
  return link;
}

// An offer of another SDP session comes from a peer that started over (its
// process restarted): our link to its old connection carries nothing any more,
// even where it has not noticed yet, so the new offer gets a link of its own.
void LinkSignaling::replaceRestartedLink(const std::string& fromPeerId, const std::string& sdp) {
  auto existing = links_.get(fromPeerId);
  if (!existing || existing->isClosed() || existing->remoteSessionId().empty()) return;
  if (existing->remoteSessionId() == sdp_session_id(sdp)) return;
  logger().webrtc.info("peer " + peer8(fromPeerId) + " offers a new connection — replacing its link");
  existing->closeWithReason("peer-restarted");
}

bool LinkSignaling::isStaleRenegotiation(const std::string& fromPeerId, const SignalPayload& payload) const {
  if (payload.type != SignalPayload::Type::Offer || !payload.renegotiation) return false;
  // A live link that has heard from the peer is renegotiated as it always was.
  auto existing = links_.get(fromPeerId);
  if (existing && !existing->isClosed() && !existing->remoteSessionId().empty()) return false;
  logger().webrtc.info("dropped offer from " + peer8(fromPeerId) +
                       ": it renegotiates a connection this run does not hold");
  return true;
}

void LinkSignaling::onSignal(const std::string& fromPeerId, const SignalPayload& payload) {
  std::shared_ptr<PeerLink> link;
  if (payload.type == SignalPayload::Type::Offer) {
    replaceRestartedLink(fromPeerId, payload.sdp);
    link = linkTo(fromPeerId);
  } else if (auto existing = links_.get(fromPeerId);
             existing && !existing->isClosed() && existing->hasNegotiated()) {
    link = std::move(existing);
  }
  if (!link) {
    logger().webrtc.debug(std::string("dropped ") + signal_type_name(payload.type) + " from " +
                          peer8(fromPeerId) + ": no link");
    return;
  }
  link->handleSignal(payload, [](Result<void> applied) {
    if (!applied) logger().webrtc.error("handleSignal failed: " + applied.error());
  });
}

}  // namespace tessaryn::client
