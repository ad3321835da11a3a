// ConnectionManager: the link registry, handed to message handlers as
// `connMgr`. It keeps at most one live PeerLink per remote peer ID, replaces
// a dead one when asked again, and owns the per-peer reconnection backoff
// that the Session drives. It raises onConnectionsChanged by itself whenever
// one of its links opens or stops being open.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "client/links/peer_link.hpp"
#include "client/runtime/retry_adapter.hpp"
#include "client/runtime/retry_scheduler.hpp"

namespace tessaryn::client {

class ConnectionManager {
 public:
  explicit ConnectionManager(std::function<void()> onConnectionsChanged = {});
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // The existing link if it is alive (keeping its own sendSignal and
  // handlers); otherwise a new one, after closing and dropping a dead one.
  std::shared_ptr<PeerLink> getOrCreate(const std::string& peerId, PeerLink::SendSignal sendSignal,
                                        PeerLink::Handlers handlers);
  std::shared_ptr<PeerLink> get(const std::string& peerId) const;
  // Forgets the entry without closing the link (`delete`).
  void deleteLink(const std::string& peerId);
  // Forgets the entry only if it is that link (a close handler's check);
  // true when it was.
  bool deleteLink(const std::string& peerId, const PeerLink& link);
  // Closes every link quietly, empties the registry and cancels every retry.
  void closeAll();
  std::set<std::string> getConnectedPeerIds() const;
  // Peers with a live link, open or still connecting.
  std::set<std::string> getLinkedPeerIds() const;
  // Sends when that peer's link is open; false when it is not or the stack
  // refused the text.
  bool sendTo(const std::string& peerId, const std::string& text);
  // The largest text that peer's open link accepts; none without one.
  std::optional<std::uint64_t> maxMessageSize(const std::string& peerId) const;
  void notifyConnectionsChanged();

  // The retry scheduler with its default settings, through the adapter that
  // logs on the webrtc channel; its scheduler() gives reset and cancel.
  RetryAdapter& retryScheduler() { return retryAdapter_; }
  // A peer counts as reconnecting from its first scheduled retry until reset or cancel.
  bool isReconnecting(const std::string& peerId) const { return scheduler_.isRetrying(peerId); }
  std::set<std::string> getReconnectingPeerIds() const { return scheduler_.getRetryingPeerIds(); }

 private:
  // Drops the entry's tie to this registry; the link itself is untouched.
  static void release(PeerLink& link);

  std::map<std::string, std::shared_ptr<PeerLink>> connections_;
  std::function<void()> onConnectionsChanged_;
  RetryScheduler scheduler_;
  RetryAdapter retryAdapter_{scheduler_};
};

}  // namespace tessaryn::client
