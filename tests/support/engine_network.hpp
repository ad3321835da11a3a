// A small network of real processes: one tessaryn-discovery on loopback and
// any number of headless engines registered with it, each with its own data
// directory. Suites build one and share it, since every engine derives its
// identity once at its first start.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/discovery_server_process.hpp"
#include "tests/support/engine_process.hpp"

namespace tessaryn::test {

class EngineNetwork {
 public:
  EngineNetwork() = default;
  // The discovery server started with these options (for example `--ice-servers`).
  explicit EngineNetwork(const std::vector<std::string>& discoveryArgs) : discovery(discoveryArgs) {}
  EngineNetwork(const EngineNetwork&) = delete;
  EngineNetwork& operator=(const EngineNetwork&) = delete;

  // Starts an engine that speaks to this network's discovery server.
  EngineProcess& add(EngineOptions options);
  EngineProcess& add(const std::string& username) { return add(EngineOptions(username)); }

  // Waits until `engine`'s session reports its discovery connection.
  static bool connected(EngineProcess& engine, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until each of the two lists the other among its open links.
  static bool linked(EngineProcess& a, EngineProcess& b,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // `from` asks `to` through the discovery server, `to` accepts, and the two link.
  static bool befriend(EngineProcess& from, EngineProcess& to,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

  DiscoveryServerProcess discovery;
  std::vector<std::unique_ptr<EngineProcess>> engines;
};

}  // namespace tessaryn::test
