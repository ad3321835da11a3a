// A test client of tessaryn-discovery with its own key pair: registers,
// proves its key and waits (bounded) for network maps of a given shape; and
// the server's /health answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/json.hpp"
#include "tests/support/discovery_server_process.hpp"
#include "tests/support/test_keys.hpp"
#include "tests/support/ws_test_client.hpp"

namespace tessaryn::test {

struct Peer {
  explicit Peer(const DiscoveryServerProcess& server,
                std::shared_ptr<TestKeyPair> shared_keys = std::make_shared<TestKeyPair>());

  Json registerMessage(const std::string& name, const Json& geo = nullptr) const;
  // Registers and answers the challenge; returns the nonce it signed.
  std::string join(const std::string& name, const Json& geo = nullptr);
  // The next network map whose topology satisfies the test, within `maps` maps
  // each awaited at most `wait`.
  std::optional<Json> mapUntil(const std::function<bool(const Json& topology)>& test, int maps = 20,
                               std::chrono::milliseconds wait = std::chrono::seconds(5));
  // The next network map that lists the given peer (or does not, when listed is false).
  std::optional<Json> mapWhere(const std::string& peer_id, bool listed = true);

  std::shared_ptr<TestKeyPair> keys_owner;
  const TestKeyPair& keys;
  WsTestClient ws;
};

// GET /health parsed, or null on any failure.
Json health(const DiscoveryServerProcess& server);

// The "message" of an "error", or a text saying what came instead.
std::string error_text(const std::optional<Json>& message);

}  // namespace tessaryn::test
