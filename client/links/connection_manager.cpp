// A plain map; liveness is asked of the link itself at lookup time. Links in
// the map report changes of their openness here; a link leaving the map
// stops reporting before anything else happens to it.
#include "client/links/connection_manager.hpp"

namespace tessaryn::client {

// Calls look a peer up in one map of shared links and ask the link itself whether it is alive or
// open, so a dead link can stay listed until getOrCreate replaces it or deleteLink drops it.
// getOrCreate gives a new link a callback holding a bare pointer to this object. Whichever path
// takes a link out of the map also calls release, because callers may keep the link longer than
// this object lives.
ConnectionManager::ConnectionManager(std::function<void()> onConnectionsChanged)
    : onConnectionsChanged_(std::move(onConnectionsChanged)) {}

ConnectionManager::~ConnectionManager() { closeAll(); }

std::shared_ptr<PeerLink> ConnectionManager::getOrCreate(const std::string& peerId,
                                                         PeerLink::SendSignal sendSignal,
                                                         PeerLink::Handlers handlers) {
  if (auto it = connections_.find(peerId); it != connections_.end()) {
    if (it->second->isAlive()) return it->second;
    // The move keeps the link alive past the erase, as the map may have held the last reference.
    // With the entry gone first, a lookup made during close() finds no link for this peer.
    auto dead = std::move(it->second);
    connections_.erase(it);
    release(*dead);
    dead->close();
  }
  auto link = PeerLink::create(peerId, std::move(sendSignal), std::move(handlers));
  link->onOpennessChange_ = [this] { notifyConnectionsChanged(); };
  connections_[peerId] = link;
  return link;
}

std::shared_ptr<PeerLink> ConnectionManager::get(const std::string& peerId) const {
  auto it = connections_.find(peerId);
  return it == connections_.end() ? nullptr : it->second;
}

void ConnectionManager::release(PeerLink& link) { link.onOpennessChange_ = nullptr; }

void ConnectionManager::deleteLink(const std::string& peerId) {
  auto it = connections_.find(peerId);
  if (it == connections_.end()) return;
  // Must precede the erase, which may destroy the link and invalidates the iterator.
  release(*it->second);
  connections_.erase(it);
}

bool ConnectionManager::deleteLink(const std::string& peerId, const PeerLink& link) {
  auto it = connections_.find(peerId);
  // Compares identity, not peer ID: if link B has replaced link A, a late call with A returns
  // false and B stays registered.
  if (it == connections_.end() || it->second.get() != &link) return false;
  deleteLink(peerId);
  return true;
}

void ConnectionManager::closeAll() {
  auto links = std::move(connections_);
  // A moved-from map has unspecified contents; clearing makes it surely empty before any close()
  // runs.
  connections_.clear();
  // Unhooking is a pass of its own, so closing one link cannot raise a notification through
  // another.
  for (auto& [id, link] : links) release(*link);
  for (auto& [id, link] : links) link->close();
  scheduler_.cancelAll();
}

std::set<std::string> ConnectionManager::getConnectedPeerIds() const {
  std::set<std::string> ids;
  for (const auto& [id, link] : connections_)
    if (link->isOpen()) ids.insert(id);
  return ids;
}

std::set<std::string> ConnectionManager::getLinkedPeerIds() const {
  std::set<std::string> ids;
  for (const auto& [id, link] : connections_)
    if (link->isAlive()) ids.insert(id);
  return ids;
}

bool ConnectionManager::sendTo(const std::string& peerId, const std::string& text) {
  auto it = connections_.find(peerId);
  if (it == connections_.end() || !it->second->isOpen()) return false;
  return it->second->send(text);
}

std::optional<std::uint64_t> ConnectionManager::maxMessageSize(const std::string& peerId) const {
  auto it = connections_.find(peerId);
  if (it == connections_.end() || !it->second->isOpen()) return std::nullopt;
  return it->second->maxMessageSize();
}

void ConnectionManager::notifyConnectionsChanged() {
  // The constructor's default is an empty function, and calling one throws.
  if (onConnectionsChanged_) onConnectionsChanged_();
}

}  // namespace tessaryn::client
