// Discovery test fixtures; see discovery_fixture.hpp.
#include "tests/client/discovery_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/bounded_json.hpp"

namespace tessaryn::test {

// The variable belongs to the whole process, so code that reads it while this object lives sees
// the override. g_setenv copies the text, and TRUE replaces a value that was already set.
DefaultServerOverride::DefaultServerOverride(const std::string& url) {
  g_setenv("TESSARYN_DISCOVERY_URL", url.c_str(), TRUE);
}

// The variable is unset, not put back to an earlier value, so when a nested override ends the
// outer one no longer applies.
DefaultServerOverride::~DefaultServerOverride() { g_unsetenv("TESSARYN_DISCOVERY_URL"); }

// Members are built in declaration order, which matters here: the address is set before the server
// list exists, the directory before the preferences file in it, and lines before the logger whose
// callback appends to it.
DiscoveryEnv::DiscoveryEnv(const std::string& defaultUrl)
    : defaultServer(defaultUrl),
      prefs(dir / "preferences.json"),
      log(prefs, [this](client::LogLevel, const std::string& line) { lines.push_back(line); }),
      servers(prefs, log) {}

bool DiscoveryEnv::logged(const std::string& line) const { return count(line) > 0; }

std::size_t DiscoveryEnv::count(const std::string& line) const {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// SOUP_MEMORY_COPY makes libsoup take its own copy, so the caller may change or free body once
// this returns.
void reply_json(SoupServerMessage* msg, unsigned status, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

FakeServer::FakeServer(std::vector<std::pair<std::string, HttpRoute>> routes)
    : server_(static_cast<SoupServer*>(soup_server_new(nullptr, nullptr))), routes_(std::move(routes)) {
  soup_server_add_websocket_handler(
      server_, nullptr, nullptr, nullptr,
      +[](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* ws, gpointer self_ptr) {
        auto* self = static_cast<FakeServer*>(self_ptr);
        // A new client replaces the previous one. Its handlers are found by their data pointer and
        // removed first, so late messages on the old connection cannot mix into received.
        if (self->latest_) {
          g_signal_handlers_disconnect_matched(self->latest_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                               self);
          g_object_unref(self->latest_);
        }
        // The extra reference keeps the connection usable after this callback; it is dropped on
        // replacement or in the destructor.
        self->latest_ = static_cast<SoupWebsocketConnection*>(g_object_ref(ws));
        self->received.clear();
        ++self->accepted_;
        soup_websocket_connection_set_max_incoming_payload_size(ws, 1024 * 1024);
        g_signal_connect(ws, "message",
                         G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer s) {
                           gsize size = 0;
                           const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                           // GLib may give a null pointer for empty bytes, hence the empty text. A
                           // message that does not parse is still recorded, as the text
                           // "unparsable", so the number of messages stays right.
                           auto parsed = parse_bounded_json(std::string_view(data ? data : "", size));
                           static_cast<FakeServer*>(s)->received.push_back(parsed ? std::move(parsed).value()
                                                                                  : Json("unparsable"));
                         }),
                         self);
      },
      this, nullptr);
  // Each handler keeps a pointer to its element of routes_, so the loop binds by reference and the
  // vector must not change afterwards.
  for (auto& [path, route] : routes_)
    soup_server_add_handler(
        server_, path.c_str(),
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer route_ptr) {
          (*static_cast<HttpRoute*>(route_ptr))(msg);
        },
        &route, nullptr);
  // Port 0 lets the system pick a free port, which is read back below to build url_.
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
  GError* error = nullptr;
  if (!soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error)) {
    ADD_FAILURE() << "fake server cannot listen: " << error->message;
    g_error_free(error);
  }
  g_object_unref(address);
  GSList* uris = soup_server_get_uris(server_);
  if (uris) url_ = "ws://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

FakeServer::~FakeServer() {
  if (latest_) {
    // The handlers hold this as their data, so they must go before the object does, in case the
    // connection outlives it.
    g_signal_handlers_disconnect_matched(latest_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(latest_);
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

// A connection that has begun closing is no longer OPEN, so the send methods then do nothing.
bool FakeServer::clientOpen() const {
  return latest_ && soup_websocket_connection_get_state(latest_) == SOUP_WEBSOCKET_STATE_OPEN;
}

void FakeServer::sendText(const std::string& text) {
  if (clientOpen()) soup_websocket_connection_send_text(latest_, text.c_str());
}

void FakeServer::sendFrame(const std::string& bytes) {
  if (!clientOpen()) return;
  const bool text = g_utf8_validate_len(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  GBytes* frame = g_bytes_new(bytes.data(), bytes.size());
  soup_websocket_connection_send_message(latest_,
                                         text ? SOUP_WEBSOCKET_DATA_TEXT : SOUP_WEBSOCKET_DATA_BINARY, frame);
  g_bytes_unref(frame);
}

void FakeServer::send(const Json& message) { sendText(dump_json(message)); }

void FakeServer::closeClient() {
  if (clientOpen()) soup_websocket_connection_close(latest_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
}

}  // namespace tessaryn::test
