// Fixtures for the discovery tests: preferences and a logger of their own
// with the lines captured, the server list over them, the default server
// address set for the test, and a scripted in-process WebSocket/HTTP server
// for the misbehaving servers that tessaryn-discovery never is.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/discovery/server_list.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "core/app/json.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {

// Sets TESSARYN_DISCOVERY_URL for its lifetime.
class DefaultServerOverride {
 public:
  explicit DefaultServerOverride(const std::string& url);
  ~DefaultServerOverride();
  DefaultServerOverride(const DefaultServerOverride&) = delete;
  DefaultServerOverride& operator=(const DefaultServerOverride&) = delete;
};

struct DiscoveryEnv {
  explicit DiscoveryEnv(const std::string& defaultUrl = "wss://default.example");

  bool logged(const std::string& line) const;  // an exact line, tag included
  std::size_t count(const std::string& line) const;

  DefaultServerOverride defaultServer;
  TempDir dir;
  client::Preferences prefs;
  std::vector<std::string> lines;
  client::Logger log;
  client::ServerList servers;
};

// A scripted server on 127.0.0.1: WebSocket on every path but the HTTP
// routes given; records what clients send and lets the test send anything.
class FakeServer {
 public:
  using HttpRoute = std::function<void(SoupServerMessage* msg)>;
  explicit FakeServer(std::vector<std::pair<std::string, HttpRoute>> routes = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  const std::string& url() const { return url_; }  // ws://127.0.0.1:PORT
  std::string httpUrl() const { return "http" + url_.substr(2); }

  std::size_t connections() const { return accepted_; }
  bool clientOpen() const;
  void sendText(const std::string& text);  // to the latest connection
  // Any bytes as one frame, as a broken server would: a text frame (NULs
  // included) when they are UTF-8, else a binary one, since a text frame of
  // invalid UTF-8 is refused by the sending side and would never arrive.
  void sendFrame(const std::string& bytes);
  void send(const Json& message);
  void closeClient();
  // Messages received on the latest connection, parsed.
  std::vector<Json> received;

 private:
  SoupServer* server_;
  SoupWebsocketConnection* latest_ = nullptr;
  std::size_t accepted_ = 0;
  std::vector<std::pair<std::string, HttpRoute>> routes_;
  std::string url_;
};

// Answers a JSON body with the given status.
void reply_json(SoupServerMessage* msg, unsigned status, const std::string& body);

}  // namespace tessaryn::test
