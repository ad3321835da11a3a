// One WebSocket connection to tessaryn-discovery and what the server knows
// about it: its stage in the register/prove sequence, the registered peer,
// its liveness and its message budget. Outgoing texts are queued and shared
// between connections (one network map serves every receiver); a reader that
// lets more than kMaxQueuedBytes pile up is cut off.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/json.hpp"
#include "server/rate_limiter.hpp"
#include "server/timer.hpp"

namespace tessaryn::discovery {

class DiscoveryServer;
struct WebSocketStream;

enum class Stage {
  Open,        // connected, nothing registered yet
  Registered,  // "register" accepted, challenge sent
  Verified,    // challenge answered: listed and relayed
  Closing,     // refused or dropped; further input is ignored
};

using SharedText = std::shared_ptr<const std::string>;

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 4 << 20;

  ClientConnection(DiscoveryServer& server, std::unique_ptr<WebSocketStream> stream, std::string address,
                   std::uint64_t id, RateLimiter limiter);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Starts reading; each message goes to DiscoveryServer::receive, the end to DiscoveryServer::forget.
  void start(std::size_t max_frame_bytes);

  // Sends while the socket is open; dropped otherwise.
  void send(SharedText text);
  void send(std::string text);
  void send(const Json& message);
  void sendError(std::string_view message);
  // Reports the refusal with "error" and closes the socket.
  void refuse(std::string_view message);
  // Closes without a word (the peer stopped answering).
  void drop();
  // Reports "rate limit exceeded" at most once a second.
  void reportRateLimited();

  DiscoveryServer& server;
  const std::string address;
  const std::uint64_t id;  // arrival order
  Stage stage = Stage::Open;
  RateLimiter limiter;
  bool awaiting_pong = false;
  bool listed = false;  // in the server's index of proven peers
  Timer auth_deadline;
  std::chrono::steady_clock::time_point ice_servers_due{};  // when fresh TURN credentials are owed

  // Set by "register" (peer_id in lower case, empty before); nonce while the proof is due.
  std::string peer_id;
  std::string display_name;
  std::string device_id;
  Json geo;  // {lat, lng} or null
  std::string nonce;

 private:
  void read();
  void writeNext();
  void close(std::uint16_t code);
  void finish();

  std::unique_ptr<WebSocketStream> stream_;
  boost::beast::flat_buffer buffer_;
  std::deque<SharedText> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  std::optional<std::uint16_t> close_code_;  // close once the queue is sent
  bool finished_ = false;
  std::chrono::steady_clock::time_point last_rate_report_{};
};

}  // namespace tessaryn::discovery
