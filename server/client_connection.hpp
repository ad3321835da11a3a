// One WebSocket connection to tessaryn-discovery and what the server knows
// about it: its stage in the register/prove sequence, the registered peer,
// its liveness and its message budget.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/json.hpp"
#include "server/glib_handles.hpp"
#include "server/rate_limiter.hpp"

namespace tessaryn::discovery {

class DiscoveryServer;

enum class Stage {
  Open,        // connected, nothing registered yet
  Registered,  // "register" accepted, challenge sent
  Verified,    // challenge answered: listed and relayed
  Closing,     // refused or dropped; further input is ignored
};

class ClientConnection {
 public:
  ClientConnection(DiscoveryServer& server, SoupWebsocketConnection* ws, std::string address, std::uint64_t id,
                   RateLimiter limiter);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends while the socket is open; dropped otherwise.
  void send(const std::string& text);
  void send(const Json& message);
  void send_error(std::string_view message);
  // Reports the refusal with "error" and closes the socket.
  void refuse(std::string_view message);
  // Closes without a word (the peer stopped answering).
  void drop();
  // Reports "rate limit exceeded" at most once a second.
  void report_rate_limited();

  SoupWebsocketConnection* socket() const { return ws_.get(); }

  DiscoveryServer& server;
  const std::string address;
  const std::uint64_t id;  // arrival order
  Stage stage = Stage::Open;
  RateLimiter limiter;
  bool awaiting_pong = false;
  bool listed = false;  // in the server's index of proven peers
  Timer auth_deadline;

  // Set by "register" (peer_id in lower case, empty before); nonce while the proof is due.
  std::string peer_id;
  std::string display_name;
  std::string device_id;
  Json geo;  // {lat, lng} or null
  std::string nonce;

 private:
  void close(gushort code, const char* reason);

  GObjectPtr<SoupWebsocketConnection> ws_;
  gint64 last_rate_report_us_ = 0;
};

}  // namespace tessaryn::discovery
