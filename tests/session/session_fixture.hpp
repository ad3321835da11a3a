// Fixtures of the session tests: the local user's Session on the in-process
// core (identity unlocked, real database) against a real tessaryn-discovery
// on loopback, and a remote peer made by hand — a test key registered on the
// same server with a link registry of its own — that dials, sends raw peer
// messages and records every text it receives.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/discovery/discovery_client.hpp"
#include "client/discovery/server_list.hpp"
#include "client/links/connection_manager.hpp"
#include "client/links/link_signaling.hpp"
#include "client/runtime/preferences.hpp"
#include "client/session/session.hpp"
#include "core/app/json.hpp"
#include "tests/client/discovery_fixture.hpp"
#include "tests/client/in_process_core.hpp"
#include "tests/support/discovery_server_process.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_keys.hpp"

namespace tessaryn::test {

// Short clocks so that nothing in a test waits for the real intervals.
client::SessionOptions quick_session_options();

struct SessionEnv {
  explicit SessionEnv(client::SessionOptions options = quick_session_options());
  // Starts the Session and waits until it is connected to the server.
  void start();
  const std::string& localPeerId() const;

  // The clock of the session's idle tracking; tests move it.
  std::int64_t presenceNow = 1'000'000;
  InProcessCore core;
  std::optional<DiscoveryServerProcess> server;
  std::unique_ptr<DefaultServerOverride> defaultServer;
  TempDir dir;
  client::Preferences prefs{dir / "preferences.json"};
  std::unique_ptr<client::Session> session;
};

class RemotePeer {
 public:
  explicit RemotePeer(const std::string& serverUrl, std::string displayName = "Remote");
  ~RemotePeer();

  const std::string& peerId() const { return keys_.peerId(); }
  bool connected() const { return connected_; }
  // Offers a link to the peer once both are listed; false when they are not.
  bool offer(const std::string& peerId);
  // Offers a link to the peer and waits until it is open.
  bool dial(const std::string& peerId);
  bool linkOpen(const std::string& peerId) const;
  bool send(const std::string& peerId, const Json& message);  // through wire
  void sendText(const std::string& peerId, const std::string& text);
  void closeLink(const std::string& peerId);
  // Starts over as a restarted process would: the old link is forgotten
  // without a word (kept running, so the far end sees nothing wrong with it).
  void abandonLink(const std::string& peerId);
  // Texts received, parsed, in arrival order; and those of one kind.
  const std::vector<Json>& received() const { return received_; }
  std::vector<Json> receivedOfType(const std::string& type) const;
  // Called with every parsed text as it arrives.
  std::function<void(const Json&)> onReceive;

 private:
  TestKeyPair keys_;
  TempDir dir_;
  client::Preferences prefs_;
  client::ServerList servers_;
  client::ConnectionManager links_;
  std::unique_ptr<client::LinkSignaling> signaling_;
  std::unique_ptr<client::DiscoveryClient> discovery_;
  std::vector<Json> received_;
  std::vector<std::shared_ptr<client::PeerLink>> abandoned_;
  std::set<std::string> listed_;  // peers of the last network map
  bool connected_ = false;
};

// A chat message as a peer would send it, unencrypted.
Json chat_from(const std::string& sender, const std::string& recipient, const std::string& body,
               const std::string& id);

}  // namespace tessaryn::test
