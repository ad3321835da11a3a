// Fuzz target: what a discovery server sends the client. A scripted server on
// loopback sends the input as one frame (any bytes), then a ping; the
// client must still answer it with a pong, on the same socket or, when the
// frame made the socket close, on the next one it opens. The client's
// callbacks do what the session's cheap ones do (the ICE servers are taken).
// Every address is this scripted server's, reconnections included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/discovery/discovery_client.hpp"
#include "client/discovery/server_list.hpp"
#include "client/links/ice_servers.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "tests/client/discovery_fixture.hpp"

namespace {

using namespace tessaryn;
using namespace std::chrono_literals;

const std::string kPeerId = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";

struct Client {
  Client()
      : prefs(dir / "preferences.json"),
        log(prefs, [](client::LogLevel, const std::string&) {}),
        servers(prefs, log) {
    client::DiscoveryCallbacks callbacks;
    callbacks.onIceServers = [](const Json& list) { client::setIceServers(list); };
    callbacks.onNetworkMap = [this](const client::NetworkMap& map) { peersListed = map.peers.size(); };
    callbacks.onSignal = [this](const std::string&, const client::SignalPayload&) { ++signals; };
    callbacks.onChallenge = [this](const std::string& nonce) { lastNonce = nonce; };
    client::DiscoveryTiming timing;
    timing.backoffBase = 1ms;
    timing.backoffCap = 1ms;
    timing.backoffJitter = 0ms;
    discovery = std::make_unique<client::DiscoveryClient>(
        kPeerId, "Fuzz", callbacks, client::DiscoveryClient::Services{servers, prefs, log}, std::nullopt,
        timing);
    discovery->connectToServer(server.url());
    if (!client::run_until([&] { return server.clientOpen(); }, 10s)) std::abort();
  }

  bool ponged() const {
    for (const Json& message : server.received)
      if (message.is_object() && message.value("type", "") == "pong") return true;
    return false;
  }

  // The frame, then a ping that must be answered.
  void serve(const std::string& frame) {
    server.received.clear();
    const std::size_t connection = server.connections();
    server.sendFrame(frame);
    server.send({{"type", "ping"}});
    bool pinged_again = false;
    const bool answered = client::run_until(
        [&] {
          if (!pinged_again && server.connections() != connection && server.clientOpen()) {
            pinged_again = true;
            server.send({{"type", "ping"}});
          }
          return ponged();
        },
        10s);
    if (!answered) std::abort();
  }

  test::FakeServer server;
  test::DefaultServerOverride defaultServer{server.url()};  // where reconnecting leads
  test::TempDir dir;
  client::Preferences prefs;
  client::Logger log;
  client::ServerList servers;
  std::unique_ptr<client::DiscoveryClient> discovery;
  std::size_t peersListed = 0;
  int signals = 0;
  std::string lastNonce;
};

Client* fuzz_client = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_client = new Client;  // lives as long as the process, as a session's client does
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_client->serve(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
