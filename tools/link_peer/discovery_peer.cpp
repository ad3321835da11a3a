// The challenge is answered the way a real client answers it: the nonce's
// bytes signed with the identity's key, as lower-case hex.
#include "tools/link_peer/discovery_peer.hpp"

#include <glib.h>

#include <filesystem>

#include "client/runtime/logger.hpp"
#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"

namespace tessaryn::tools {
namespace {

// The seed comes from random bytes and is not stored, so another run gets a different peer ID.
Identity fresh_identity() {
  crypto::Seed32 seed;
  crypto::random_fill(seed.span());
  return Identity::from_seed(seed);
}

// When no folder can be made the path stays empty, and the destructor then has nothing to remove.
std::string temporary_dir() {
  gchar* dir = g_dir_make_tmp("tessaryn-link-peer-XXXXXX", nullptr);
  std::string path = dir ? dir : "";
  g_free(dir);
  return path;
}

}  // namespace

DiscoveryPeer::DiscoveryPeer(std::function<void()> onReady, OnSignal onSignal)
    : identity_(fresh_identity()),
      peerId_(identity_.peer_id()),
      dir_(temporary_dir()),
      prefs_(std::filesystem::path(dir_) / client::kPreferencesFileName),
      servers_(prefs_, client::logger()) {
  client::DiscoveryCallbacks callbacks;
  // This reads client_ when a challenge arrives, not while being built, so it can be set up before
  // client_ is assigned below.
  callbacks.onChallenge = [this](const std::string& nonce) {
    auto bytes = crypto::from_hex(nonce);
    if (!bytes) return client::logger().auth.error("failed to sign challenge: " + bytes.error());
    client_->sendChallengeResponse(crypto::to_hex(identity_.sign(*bytes)));
  };
  // Later maps may list this peer again; ready_ is set before the call, so onReady runs at most
  // once.
  callbacks.onNetworkMap = [this, onReady = std::move(onReady)](const client::NetworkMap& map) {
    if (ready_) return;
    for (const auto& peer : map.peers) {
      if (peer.peerId != peerId_) continue;
      ready_ = true;
      onReady();
      return;
    }
  };
  callbacks.onSignal = std::move(onSignal);
  client_ = std::make_unique<client::DiscoveryClient>(
      peerId_, "link peer", std::move(callbacks),
      client::DiscoveryClient::Services{servers_, prefs_, client::logger()});
}

DiscoveryPeer::~DiscoveryPeer() {
  // The client goes before its folder is deleted, because its callbacks hold this object and its
  // services use the preferences kept there.
  client_.reset();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace tessaryn::tools
