// PeerKeys: what this session knows of its peers' keys. The latest verified
// X25519 key of each peer (encryption follows it, also while a warning is
// open), the warnings of changed keys awaiting the user, the rotations peers
// announced, and the app version each linked peer named. `version` rises with
// every verified key, so views know to read keys again. Observers hear every
// change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/session/key_warning.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class ConnectionManager;
class MessageStore;

// Peer ID → that peer's verified X25519 public key (64 hex digits).
using PeerKeyMap = std::map<std::string, std::string>;

struct KeyRotation {
  std::string oldPeerId;
  std::string newPeerId;
  std::int64_t timestamp = 0;  // ms
};

class PeerKeys {
 public:
  explicit PeerKeys(ConnectionManager& connMgr) : connMgr_(connMgr) {}
  PeerKeys(const PeerKeys&) = delete;
  PeerKeys& operator=(const PeerKeys&) = delete;

  // Session start: the local key and every pinned key; answers the local key.
  Task<std::optional<std::string>> load(std::string localPeerId, MessageStore& messages);

  std::optional<std::string> getPeerX25519Key(const std::string& peerId) const;
  // Whether a real key of the peer is pinned or verified (the placeholder of
  // a peer known only through a rotation announcement is no key).
  bool knowsKey(const std::string& peerId) const;
  // A key exchange verified `key` for the peer.
  void keyVerified(const std::string& peerId, std::string key);
  std::uint64_t version() const { return version_; }

  const std::map<std::string, KeyWarning>& keyWarnings() const { return warnings_; }
  void keyChanged(const std::string& peerId, KeyWarning warning);
  // The user accepts the changed key: it is pinned, then its warning goes.
  Task<Result<void>> dismissKeyWarning(std::string peerId);

  const std::vector<KeyRotation>& keyRotations() const { return rotations_; }
  void keyRotated(const std::string& oldPeerId, const std::string& newPeerId);
  void dismissKeyRotation(const std::string& oldPeerId);
  // Announces the local identity's rotation to every linked peer.
  void broadcastKeyRotation(const std::string& oldPublicKey, const std::string& newPublicKey,
                            const std::string& signature);

  const std::map<std::string, std::string>& peerVersions() const { return peerVersions_; }
  void setPeerVersion(const std::string& peerId, std::string version);
  // The link to the peer ended.
  void forgetPeerVersion(const std::string& peerId);

  // The view-state fields: peerKeyVersion, keyWarnings, keyRotations, peerVersions.
  Json toJson() const;

  Observable observable;

 private:
  ConnectionManager& connMgr_;
  PeerKeyMap keys_;
  std::uint64_t version_ = 0;
  std::map<std::string, KeyWarning> warnings_;
  std::vector<KeyRotation> rotations_;
  std::map<std::string, std::string> peerVersions_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
