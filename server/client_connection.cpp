// Sending and closing on one server-side connection; see client_connection.hpp.
#include "server/client_connection.hpp"

#include "core/app/bounded_json.hpp"

namespace tessaryn::discovery {

ClientConnection::ClientConnection(DiscoveryServer& server_in, SoupWebsocketConnection* ws, std::string address_in,
                                   std::uint64_t id_in, RateLimiter limiter_in)
    : server(server_in),
      address(std::move(address_in)), id(id_in), limiter(limiter_in), geo(nullptr), ws_(ref_object(ws)) {}

ClientConnection::~ClientConnection() { g_signal_handlers_disconnect_matched(ws_.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this); }

void ClientConnection::send(const std::string& text) {
  if (soup_websocket_connection_get_state(ws_.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
  soup_websocket_connection_send_text(ws_.get(), text.c_str());
}

void ClientConnection::send(const Json& message) { send(dump_json(message)); }

void ClientConnection::send_error(std::string_view message) {
  send(Json{{"type", "error"}, {"message", message}});
}

void ClientConnection::refuse(std::string_view message) {
  if (stage == Stage::Closing) return;
  send_error(message);
  close(SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
}

void ClientConnection::drop() {
  if (stage == Stage::Closing) return;
  close(SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
}

void ClientConnection::report_rate_limited() {
  const gint64 now = g_get_monotonic_time();
  if (now - last_rate_report_us_ < G_USEC_PER_SEC) return;
  last_rate_report_us_ = now;
  send_error("rate limit exceeded");
}

void ClientConnection::close(gushort code, const char* reason) {
  stage = Stage::Closing;
  auth_deadline.stop();
  if (soup_websocket_connection_get_state(ws_.get()) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(ws_.get(), code, reason);
}

}  // namespace tessaryn::discovery
