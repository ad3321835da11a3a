// Dialling decisions and offer collisions.
#include "client/session/dialler.hpp"

#include "client/links/connection_manager.hpp"
#include "client/links/link_signaling.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"

namespace tessaryn::client {

bool dials_first(const DialIdentity& local, const DialIdentity& remote) {
  if (local.peerId != remote.peerId) return local.peerId < remote.peerId;
  return !local.deviceId.empty() && (remote.deviceId.empty() || local.deviceId < remote.deviceId);
}

Dialler::Dialler(ConnectionManager& links, LinkSignaling& signaling, LocalIdentity local, Clock clock)
    : links_(links), signaling_(signaling), local_(std::move(local)), clock_(std::move(clock)) {}

bool Dialler::dialIfDue(const std::string& peerId, bool listedOnline) {
  return dial(peerId, listedOnline, false);
}

bool Dialler::dialInAnyOrder(const std::string& peerId, bool listedOnline) {
  return dial(peerId, listedOnline, true);
}

bool Dialler::dial(const std::string& peerId, bool listedOnline, bool anyOrder) {
  auto local = local_();
  if (!listedOnline || !local) return false;
  if (auto link = links_.get(peerId); link && link->isAlive()) return false;
  // Own devices cannot tell whether a twin is there: each offers, and a
  // crossing is settled by device ID in admitOffer.
  if (!anyOrder && peerId != local->peerId && !dials_first(*local, DialIdentity{peerId, {}})) return false;
  logger().webrtc.debug("dialling " + peer8(peerId));
  dialled_[peerId] = Dial{signaling_.connect(peerId), clock_()};
  return true;
}

bool Dialler::admitOffer(const std::string& peerId, const std::optional<std::string>& remoteDeviceId) {
  auto link = links_.get(peerId);
  if (!link || !link->isAlive() || link->isOpen()) return true;  // new, dead, or a renegotiation
  auto ours = dialled_.find(peerId);
  if (ours == dialled_.end() || ours->second.link.lock() != link) return true;  // we are answering: same link
  auto local = local_();
  const bool fresh = clock_() - ours->second.at < kOfferCrossingWindow.count();
  if (fresh && local && dials_first(*local, DialIdentity{peerId, remoteDeviceId.value_or("")})) {
    logger().webrtc.debug("offers crossed with " + peer8(peerId) + ", keeping ours");
    return false;
  }
  // Our offer lost, or went unanswered too long: the peer's offer gets a fresh link.
  dialled_.erase(ours);
  link->close();
  links_.deleteLink(peerId);
  return true;
}

}  // namespace tessaryn::client
