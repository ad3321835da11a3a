// DiscoveryPeer: the link peer's presence on a discovery server: a fresh
// Ed25519 identity of its own, a DiscoveryClient that registers it and
// answers the challenge with it, and preferences in a temporary folder.
// Ready once the server's map lists this peer, i.e. once it may relay.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/discovery/discovery_client.hpp"
#include "client/discovery/server_list.hpp"
#include "client/runtime/preferences.hpp"
#include "core/identity/identity.hpp"

namespace tessaryn::tools {

class DiscoveryPeer {
 public:
  using OnSignal = std::function<void(const std::string& fromPeerId, const client::SignalPayload& payload)>;

  DiscoveryPeer(std::function<void()> onReady, OnSignal onSignal);
  ~DiscoveryPeer();
  DiscoveryPeer(const DiscoveryPeer&) = delete;
  DiscoveryPeer& operator=(const DiscoveryPeer&) = delete;

  const std::string& peerId() const { return peerId_; }
  void connect(const std::string& url) { client_->connectToServer(url); }
  client::DiscoveryClient& client() { return *client_; }

 private:
  Identity identity_;
  std::string peerId_;
  std::string dir_;
  client::Preferences prefs_;
  client::ServerList servers_;
  bool ready_ = false;
  std::unique_ptr<client::DiscoveryClient> client_;
};

}  // namespace tessaryn::tools
