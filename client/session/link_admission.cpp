// The limits on links; see link_admission.hpp.
#include "client/session/link_admission.hpp"

#include "client/links/connection_manager.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_standing.hpp"
#include "client/runtime/descriptors.hpp"
#include "client/runtime/logger.hpp"
#include "client/stores/metrics_store.hpp"

namespace tessaryn::client {

// An empty `freeDescriptors`, which is the default argument, is replaced by free_descriptors, so
// admit can call the member without testing it.
LinkAdmission::LinkAdmission(const HandlerContext& ctx, ConnectionManager& links, MetricsStore& metrics,
                             std::chrono::milliseconds strangerWindow, FreeDescriptors freeDescriptors)
    : ctx_(ctx),
      links_(links),
      metrics_(metrics),
      strangerWindow_(strangerWindow),
      freeDescriptors_(freeDescriptors ? std::move(freeDescriptors) : FreeDescriptors(free_descriptors)) {}

// A peer with a request under way counts as a stranger until its standing changes, both for the
// limit in admit and for the window.
bool LinkAdmission::isStranger(const std::string& peerId) const {
  const PeerStanding standing = peer_standing(ctx_, peerId);
  return standing == PeerStanding::Stranger || standing == PeerStanding::Pending;
}

bool LinkAdmission::admit(const std::string& peerId) {
  // One snapshot serves the whole decision, so the total and the count of strangers refer to the
  // same set of links.
  const std::set<std::string> linked = links_.getLinkedPeerIds();
  if (linked.contains(peerId)) return true;  // a renegotiation or a replacement, not one more link
  const char* reason = nullptr;
  if (peer_standing(ctx_, peerId) == PeerStanding::Blocked) {
    reason = "blocked";
  } else if (linked.size() >= kMaxLinks) {
    reason = "too-many-links";
  } else if (freeDescriptors_() < kDescriptorReserve) {
    reason = "descriptors-low";
  } else if (isStranger(peerId)) {
    // Only a stranger's offer is held to this limit. With 8 strangers linked a ninth is refused,
    // while a contact still gets in as long as fewer than 64 links exist.
    std::size_t strangers = 0;
    for (const std::string& id : linked) strangers += isStranger(id) ? 1 : 0;
    if (strangers >= kMaxStrangerLinks) reason = "too-many-strangers";
  }
  if (!reason) return true;
  logger().webrtc.warn("refused link from " + short_peer_id(peerId) + "...: " + reason);
  metrics_.count(std::string("links.refused.") + reason);
  return false;
}

void LinkAdmission::opened(const std::string& peerId) {
  if (!isStranger(peerId)) return;
  // One window per peer: opening again replaces the timer, and the time starts anew.
  windows_.insert_or_assign(peerId, Timer::after(strangerWindow_, [this, peerId] { windowEnded(peerId); }));
}

void LinkAdmission::closed(const std::string& peerId) { windows_.erase(peerId); }

void LinkAdmission::windowEnded(std::string peerId) {
  // The standing is asked again, since a request accepted during the window makes the peer a
  // contact whose link may stay.
  const bool stillStranger = isStranger(peerId);
  windows_.erase(peerId);  // the timer that called us: nothing of it is used after this
  if (!stillStranger) return;
  // The link may be gone by now, and then there is nothing to close or count.
  if (auto link = links_.get(peerId)) {
    logger().webrtc.info("closing link to " + short_peer_id(peerId) +
                         "...: no accepted request in its window");
    metrics_.count("links.closed.stranger-window");
    link->closeWithReason("no accepted contact request");
  }
}

}  // namespace tessaryn::client
