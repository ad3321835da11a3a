// The UI bridge server; see ui_bridge.hpp.
#include "shell/ui_bridge.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tessaryn {
namespace {

// Shared by the admission handler and the WebSocket handler. Both must be registered on the same
// path, or a handshake would open without passing admit.
constexpr const char* kBridgePath = "/bridge";

void refuse(SoupServerMessage* message, unsigned status, const char* text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                   std::strlen(text));
}

}  // namespace

// calls_ is only a reference, so the BridgeCalls object must outlive the bridge. Each bridge draws
// a new token, which makes addresses handed out by an earlier one useless.
UiBridge::UiBridge(const BridgeCalls& calls, StaticFiles files)
    : calls_(calls), files_(std::move(files)), token_(BridgeToken::generate()) {}

Result<std::unique_ptr<UiBridge>> UiBridge::start(uint16_t port, const BridgeCalls& calls, StaticFiles files,
                                                  std::vector<GuardedRoute> routes) {
  // Built on the heap before any handler is added, because its address is the handlers' user data
  // and must not change. The constructor is private, which rules out make_unique.
  std::unique_ptr<UiBridge> bridge(new UiBridge(calls, std::move(files)));
  bridge->server_ = client::GObjectRef<SoupServer>::adopt(
      static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "server-header", "tessaryn", nullptr)));
  SoupServer* server = bridge->server_.get();
  // A null path makes this the default handler, taking every request that no more specific path
  // below claims.
  soup_server_add_handler(server, nullptr, &UiBridge::onRequest, bridge.get(), nullptr);
  for (GuardedRoute& route : routes) {
    // Held through a unique_ptr so that the Route's address, given to libsoup below, survives
    // growth of the vector.
    bridge->routes_.push_back(std::make_unique<Route>(Route{bridge.get(), std::move(route)}));
    soup_server_add_handler(server, bridge->routes_.back()->route.path, &UiBridge::onGuardedRequest,
                            bridge->routes_.back().get(), nullptr);
  }
  // Runs before the handshake: a refusal here keeps the socket from opening.
  soup_server_add_handler(server, kBridgePath, &UiBridge::onBridgeRequest, bridge.get(), nullptr);
  // The null origin and protocol leave libsoup's own checks off; admit has already compared the
  // origin by then.
  soup_server_add_websocket_handler(server, kBridgePath, nullptr, nullptr, &UiBridge::onWebsocket,
                                    bridge.get(), nullptr);

  // Listening starts only after all handlers are in place, so no request can arrive before its
  // check exists. On failure the half-built bridge is destroyed on return.
  auto listener = BridgeListener::start(server, port);
  if (!listener) return std::move(listener).take_error();
  bridge->listener_ = std::move(*listener);
  // Taken from the listener because a requested port of 0 becomes a real one only now. The Host
  // and Origin checks compare against this value.
  bridge->port_ = bridge->listener_->port();
  return bridge;
}

UiBridge::~UiBridge() {
  for (auto& connection : connections_) {
    // Must come before the close: otherwise "closed" could run onClosed, which erases from
    // connections_ while this loop walks it.
    g_signal_handlers_disconnect_by_data(connection.get(), this);
    if (soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "application exits");
    }
  }
  listener_.reset();
  if (server_) soup_server_disconnect(server_.get());
}

std::string UiBridge::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string UiBridge::pageAddress() const { return origin() + "/#token=" + token_.hex(); }

void UiBridge::broadcast(const std::string& text) const {
  for (const auto& connection : connections_) {
    // A connection that is closing stays in the list until its "closed" signal arrives, so the
    // state is checked before each send.
    if (soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(connection.get(), text.c_str());
    }
  }
}

namespace {

// True when `value` names this server by a loopback name and its port,
// after `scheme` ("" for a Host header, "http://" for an Origin).
bool names_this_server(std::string_view value, std::string_view scheme, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view host : {"127.0.0.1", "localhost"}) {
    // The whole value must match: for port 8080, "localhost:8080" passes, while "localhost" and
    // "localhost:80801" do not.
    if (value == std::string(scheme) + std::string(host) + suffix) return true;
  }
  return false;
}

}  // namespace

// A name that resolves to us only through a rebinding DNS answer is refused.
bool UiBridge::knownHost(SoupServerMessage* message) const {
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
  // A request without a Host header is refused as well.
  return host && names_this_server(host, "", port_);
}

// Browsers always send Origin on a WebSocket; only this server's own pages
// may connect. A client without Origin is not a browser page and still needs
// the token.
bool UiBridge::allowedOrigin(SoupServerMessage* message) const {
  const char* origin =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
  return !origin || names_this_server(origin, "http://", port_);
}

// Asks for no token, since the page has to load before its script can read the token from the
// fragment and present it. The host check still applies.
void UiBridge::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer self) {
  auto* bridge = static_cast<UiBridge*>(self);
  if (!bridge->knownHost(message)) {
    refuse(message, SOUP_STATUS_FORBIDDEN, "unknown host\n");
    return;
  }
  bridge->files_.serve(message, path);
}

// Host, origin and token, as the endpoint and every guarded route need them;
// answers the refusal and false when one fails.
bool UiBridge::admit(SoupServerMessage* message, GHashTable* query) const {
  if (!knownHost(message)) {
    refuse(message, SOUP_STATUS_FORBIDDEN, "unknown host\n");
    return false;
  }
  if (!allowedOrigin(message)) {
    refuse(message, SOUP_STATUS_FORBIDDEN, "foreign origin\n");
    return false;
  }
  // The query table is null when the URL has no query string, which counts as a missing token.
  const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  if (!token || !token_.matches(token)) {
    refuse(message, SOUP_STATUS_UNAUTHORIZED, "missing or wrong token\n");
    return false;
  }
  return true;
}

void UiBridge::onBridgeRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query,
                               gpointer self) {
  // Left unanswered when admitted: the WebSocket handshake answers it.
  static_cast<UiBridge*>(self)->admit(message, query);
}

void UiBridge::onGuardedRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query,
                                gpointer raw) {
  // libsoup passes a single pointer, so Route bundles the bridge, needed for admit, with the route
  // to serve.
  auto& route = *static_cast<Route*>(raw);
  if (route.bridge->admit(message, query)) route.route.serve(message, query);
}

void UiBridge::onWebsocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                           gpointer self) {
  auto* bridge = static_cast<UiBridge*>(self);
  // Takes a reference of its own; libsoup does not keep the connection alive once this handler
  // returns. onClosed gives it up.
  bridge->connections_.push_back(client::GObjectRef<SoupWebsocketConnection>::share(connection));
  // The bridge is the data of both signals, which is what the disconnect-by-data calls in onClosed
  // and the destructor match on.
  g_signal_connect(connection, "message", G_CALLBACK(&UiBridge::onText), bridge);
  g_signal_connect(connection, "closed", G_CALLBACK(&UiBridge::onClosed), bridge);
}

void UiBridge::onText(SoupWebsocketConnection* connection, gint type, GBytes* text, gpointer self) {
  auto* bridge = static_cast<UiBridge*>(self);
  if (type != SOUP_WEBSOCKET_DATA_TEXT) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA, "text frames only");
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text, &size));
  // The answer may come after onClosed has dropped the connection, so the callback holds its own
  // reference. It captures the connection and not the bridge.
  auto peer = client::GObjectRef<SoupWebsocketConnection>::share(connection);
  // The message is copied by size, because the bytes belong to the signal and need not end in a
  // zero. The raw connection pointer identifies the client, and clientGone later receives the same
  // one.
  bridge->calls_.handle(
      std::string(data ? data : "", size),
      [peer](std::string answer) {
        // The page may have gone away while the command ran.
        if (soup_websocket_connection_get_state(peer.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
        soup_websocket_connection_send_text(peer.get(), answer.c_str());
      },
      connection);
}

void UiBridge::onClosed(SoupWebsocketConnection* connection, gpointer self) {
  auto* bridge = static_cast<UiBridge*>(self);
  g_signal_handlers_disconnect_by_data(connection, bridge);
  // Runs before the held reference is dropped, while the pointer still stands for this client and
  // cannot be reused by a new connection.
  bridge->calls_.clientGone(connection);
  std::erase_if(bridge->connections_, [connection](const auto& held) { return held.get() == connection; });
}

}  // namespace tessaryn
