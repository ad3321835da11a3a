// DiscoveryClient: the client layer's one connection to a discovery server.
// It registers the identity, hands the server's challenge, map and ICE
// servers to the Session, carries signaling and contact requests, answers
// pings, and reconnects with backoff, hopping through the server list.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/discovery/geo_point.hpp"
#include "client/discovery/network_map.hpp"
#include "client/discovery/web_socket.hpp"
#include "client/runtime/signal_payload.hpp"
#include "client/runtime/timer.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class Logger;
class Preferences;
class ServerList;

inline constexpr const char* kDeviceIdKey = "tessaryn:device-id";
inline constexpr std::size_t kMaxSignalingMessageLength = 65536;  // UTF-16 units, both directions

struct DiscoveryCallbacks {
  std::function<void(const std::string& url)> onConnected;
  std::function<void()> onDisconnected;
  std::function<void(int attempt)> onReconnecting;
  std::function<void(const std::string& fromPeerId, const SignalPayload& payload)> onSignal;
  std::function<void(const std::string& fromPeerId, const std::string& displayName)> onContactRequest;
  std::function<void(const std::string& nonce)> onChallenge;
  std::function<void(const NetworkMap& map)> onNetworkMap;
  std::function<void(const Json& servers)> onIceServers;
};

// The client's clocks; tests shorten them.
struct DiscoveryTiming {
  std::chrono::milliseconds heartbeat{40000};  // a 30 s ping interval plus 10 s of grace
  std::chrono::milliseconds backoffBase{1000};
  std::chrono::milliseconds backoffCap{30000};
  std::chrono::milliseconds backoffJitter{500};  // a random 0 .. jitter−1 is added
  // How long a connection must stay open before the attempt count starts
  // again: a server that closes every connection soon after it opened is
  // retried with growing waits, not once a second.
  std::chrono::milliseconds stableAfter{10000};
};

// min(cap, base × 2^(attempt−1)) plus jitter_ms (0 ≤ jitter_ms < timing.backoffJitter).
std::chrono::milliseconds reconnect_wait(int attempt, std::chrono::milliseconds jitter,
                                         const DiscoveryTiming& timing = {});

class DiscoveryClient {
 public:
  struct Services {
    ServerList& servers;
    Preferences& prefs;  // the device ID lives here
    Logger& log;
  };

  DiscoveryClient(std::string peerId, std::string displayName, DiscoveryCallbacks handlers, Services services,
                  std::optional<GeoPoint> geo = std::nullopt, DiscoveryTiming timing = {});
  ~DiscoveryClient();
  DiscoveryClient(const DiscoveryClient&) = delete;
  DiscoveryClient& operator=(const DiscoveryClient&) = delete;

  void connect();
  void disconnect();
  void connectToServer(const std::string& url);
  void updateGeo(std::optional<GeoPoint> geo);
  void sendChallengeResponse(const std::string& signatureHex);
  void sendSignal(const std::string& targetPeerId, const SignalPayload& payload);
  void sendContactRequest(const std::string& targetPeerId, const std::string& displayName);

  const std::string& currentServerUrl() const { return currentServerUrl_; }
  int reconnectAttempt() const { return reconnectAttempt_; }

 private:
  using Handler = void (DiscoveryClient::*)(const Json& message);
  struct Route {
    std::string_view type;
    Handler handle;
  };
  static const Route kRoutes[];

  std::string chooseUrl(const std::vector<std::string>& list, std::size_t index) const;
  std::size_t nextServerIndex(const std::vector<std::string>& list) const;
  std::string deviceId();
  std::unique_ptr<WebSocket> openSocket(const std::string& url);
  void onOpen();
  void onText(std::string_view text);
  void onClose(std::uint64_t serial);
  void cancelTimers();
  void armHeartbeat();
  void send(const Json& message);

  void handleSignal(const Json& message);
  void handleContactRequest(const Json& message);
  void handleChallenge(const Json& message);
  void handlePing(const Json& message);
  void handleNetworkMap(const Json& message);
  void handleIceServers(const Json& message);
  void handleError(const Json& message);

  std::string peerId_;
  std::string displayName_;
  DiscoveryCallbacks handlers_;
  Services services_;
  std::optional<GeoPoint> geo_;
  DiscoveryTiming timing_;

  std::unique_ptr<WebSocket> ws_;
  std::uint64_t wsSerial_ = 0;
  // A socket left by disconnect, still closing: its close raises only onDisconnected.
  std::unique_ptr<WebSocket> closing_;
  std::uint64_t closingSerial_ = 0;
  std::uint64_t nextSerial_ = 1;
  Timer heartbeatTimeout_;
  Timer reconnectTimeout_;
  Timer stableTimeout_;  // resets the attempt count once a connection has lasted
  bool shouldReconnect_ = true;
  int reconnectAttempt_ = 0;
  std::size_t serverIndex_ = 0;
  std::string currentServerUrl_;
  std::optional<std::string> targetUrl_;
};

}  // namespace tessaryn::client
