// The session's knowledge of its peers' keys; see peer_keys.hpp.
#include "client/session/peer_keys.hpp"

#include <algorithm>

#include "client/runtime/clock.hpp"
#include "client/session/key_exchange.hpp"

namespace tessaryn::client {

Task<std::optional<std::string>> PeerKeys::load(std::string localPeerId, MessageStore& messages) {
  // This object can be destroyed while the keys load, so its own watch guards the members after
  // the co_await; the second watch does the same inside load_peer_keys.
  auto alive = lifetime_.watch();
  LoadedPeerKeys loaded = co_await load_peer_keys(std::move(localPeerId), keys_, messages, lifetime_.watch());
  if (!alive) co_return std::nullopt;
  if (loaded.knownKeys > 0) {
    // Rises once for the whole load, however many rows were read. If there were none, observers
    // are not told, even though the local key was entered.
    ++version_;
    observable.notify();
  }
  co_return loaded.localKey;
}

std::optional<std::string> PeerKeys::getPeerX25519Key(const std::string& peerId) const {
  auto key = keys_.find(peerId);
  // Returns whatever the map holds, which can be the rotation placeholder from a stored row. Ask
  // knowsKey whether it is a real key.
  return key == keys_.end() ? std::nullopt : std::optional<std::string>(key->second);
}

bool PeerKeys::knowsKey(const std::string& peerId) const {
  auto key = keys_.find(peerId);
  return key != keys_.end() && !key->second.empty() && key->second != kPendingKeyExchange;
}

void PeerKeys::keyVerified(const std::string& peerId, std::string key) {
  keys_[peerId] = std::move(key);
  ++version_;
  observable.notify();
}

void PeerKeys::keyChanged(const std::string& peerId, KeyWarning warning) {
  // One warning per peer: a further change replaces the one before it.
  warnings_[peerId] = std::move(warning);
  observable.notify();
}

Task<Result<void>> PeerKeys::dismissKeyWarning(std::string peerId) {
  auto alive = lifetime_.watch();
  Result<void> dismissed = co_await dismiss_key_warning(warnings_, std::move(peerId), lifetime_.watch());
  // Observers are told even if the pin failed or there was no warning to dismiss.
  if (alive) observable.notify();
  co_return dismissed;
}

void PeerKeys::keyRotated(const std::string& oldPeerId, const std::string& newPeerId) {
  // The time is this side's clock on arrival, not a value from the message. Repeated announcements
  // each add an entry.
  rotations_.push_back({oldPeerId, newPeerId, now_ms()});
  observable.notify();
}

void PeerKeys::dismissKeyRotation(const std::string& oldPeerId) {
  // Removes all entries of that old ID, so repeated announcements go together.
  std::erase_if(rotations_, [&](const KeyRotation& r) { return r.oldPeerId == oldPeerId; });
  observable.notify();
}

void PeerKeys::broadcastKeyRotation(const std::string& oldPublicKey, const std::string& newPublicKey,
                                    const std::string& signature) {
  broadcast_key_rotation(connMgr_, oldPublicKey, newPublicKey, signature);
}

void PeerKeys::setPeerVersion(const std::string& peerId, std::string version) {
  peerVersions_[peerId] = std::move(version);
  observable.notify();
}

void PeerKeys::forgetPeerVersion(const std::string& peerId) {
  // Observers are told only if a version was actually recorded, so a link that ends before its key
  // exchange causes no update.
  if (peerVersions_.erase(peerId) > 0) observable.notify();
}

Json PeerKeys::toJson() const {
  // Created as an object, and the rotations as an array, so that empty collections come out as {}
  // and [] and not as null.
  Json warnings = Json::object();
  for (const auto& [peerId, warning] : warnings_)
    warnings[peerId] = {{"oldKey", warning.oldKey}, {"newKey", warning.newKey}};
  Json rotations = Json::array();
  for (const KeyRotation& r : rotations_)
    rotations.push_back({{"oldPeerId", r.oldPeerId}, {"newPeerId", r.newPeerId}, {"timestamp", r.timestamp}});
  Json versions = Json::object();
  for (const auto& [peerId, version] : peerVersions_) versions[peerId] = version;
  return Json{{"peerKeyVersion", version_},
              {"keyWarnings", std::move(warnings)},
              {"keyRotations", std::move(rotations)},
              {"peerVersions", std::move(versions)}};
}

}  // namespace tessaryn::client
