// Accepting for the UI bridge; see bridge_listener.hpp.
#include "shell/bridge_listener.hpp"

#include <sys/socket.h>

#include <iostream>
#include <string>

namespace tessaryn {
namespace {

// Binds a loopback socket and passes the connections it accepts to a SoupServer. A watch on the
// socket runs onIncoming for arriving clients, which counts each connection in unfinished_ before
// libsoup gets it; onRequestRead later reports its request as read. When accepting fails, the
// watch is replaced by a single timer of kRetryMs, and onRetry puts the watch back, so at most one
// of incoming_ and retry_ is set. The callbacks hold a raw pointer to the listener, and the
// destructor withdraws them all.
constexpr guint kRetryMs = 100;

// Connections handed over as streams are closed after each response, so the
// response must say so, or a keep-alive client sends its next request into
// a closing socket.
void announce_close(SoupServer*, SoupServerMessage* message, gpointer) {
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
}

// Takes over the error: the text is copied out before the error is freed, so the caller must not
// use its pointer afterwards.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

Result<std::unique_ptr<BridgeListener>> BridgeListener::start(SoupServer* server, std::uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  GError* error = nullptr;
  auto socket = client::GObjectRef<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  if (!socket) return fail("failed to listen on " + where + ": " + error_text(error));
  auto loopback = client::GObjectRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto address = client::GObjectRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), port));
  // Without this, g_socket_accept would block the loop if a waiting client had gone by the time it
  // is called.
  g_socket_set_blocking(socket.get(), FALSE);
  // The backlog only takes effect if it is set before g_socket_listen.
  g_socket_set_listen_backlog(socket.get(), SOMAXCONN);
  if (!g_socket_bind(socket.get(), address.get(), TRUE, &error) || !g_socket_listen(socket.get(), &error))
    return fail("failed to listen on " + where + ": " + error_text(error));
  // Port 0 lets the system choose, so the real port is known only after the bind and is read back
  // from the socket.
  auto local = client::GObjectRef<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), &error));
  if (!local) return fail("failed to listen on " + where + ": " + error_text(error));
  const auto bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
  // Signals are connected only after the last step that can fail, so a failed start leaves no
  // handler on the server.
  g_signal_connect(server, "request-started", G_CALLBACK(announce_close), nullptr);
  std::unique_ptr<BridgeListener> listener(new BridgeListener(server, std::move(socket), bound));
  // The handler gets the heap object's address, which stays the same when the unique_ptr moves to
  // the caller.
  g_signal_connect(server, "request-read", G_CALLBACK(&BridgeListener::onRequestRead), listener.get());
  listener->watch();
  return listener;
}

BridgeListener::BridgeListener(SoupServer* server, client::GObjectRef<GSocket> socket, std::uint16_t port)
    : server_(server), socket_(std::move(socket)), port_(port) {}

BridgeListener::~BridgeListener() {
  // Matches only handlers whose data is this listener, so announce_close, connected with null,
  // stays.
  g_signal_handlers_disconnect_by_data(server_, this);
  stopWatching();
  // A pending retry would otherwise call watch() on a destroyed listener.
  if (retry_) g_source_remove(retry_);
  g_socket_close(socket_.get(), nullptr);
}

void BridgeListener::watch() {
  incoming_ = g_socket_create_source(socket_.get(), G_IO_IN, nullptr);
  g_source_set_callback(incoming_, G_SOURCE_FUNC(&BridgeListener::onIncoming), this, nullptr);
  g_source_attach(incoming_, g_main_context_get_thread_default());
}

void BridgeListener::stopWatching() {
  if (!incoming_) return;
  // Destroying detaches the source from its context; the unref then drops the reference watch()
  // kept. The null makes a second call do nothing.
  g_source_destroy(incoming_);
  g_source_unref(incoming_);
  incoming_ = nullptr;
}

gboolean BridgeListener::onIncoming(GSocket*, GIOCondition, gpointer self) {
  auto* listener = static_cast<BridgeListener*>(self);
  GError* error = nullptr;
  auto accepted =
      client::GObjectRef<GSocket>::adopt(g_socket_accept(listener->socket_.get(), nullptr, &error));
  if (!accepted) {
    // The client left before it could be accepted. This is no failure, so the watch stays.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_clear_error(&error);
      return G_SOURCE_CONTINUE;
    }
    // Out of descriptors, typically: wait instead of spinning on the error.
    const std::string text = error_text(error);
    // failing_ stays set until an accept succeeds, so ten failed retries in a row print one line.
    if (!listener->failing_) std::cerr << "tessaryn: bridge accept failed: " << text << std::endl;
    listener->failing_ = true;
    listener->stopWatching();
    listener->retry_ = g_timeout_add(kRetryMs, &BridgeListener::onRetry, listener);
    return G_SOURCE_REMOVE;
  }
  listener->failing_ = false;
  auto stream = client::GObjectRef<GSocketConnection>::adopt(
      g_socket_connection_factory_create_connection(accepted.get()));
  auto local = client::GObjectRef<GSocketAddress>::adopt(g_socket_get_local_address(accepted.get(), nullptr));
  auto remote =
      client::GObjectRef<GSocketAddress>::adopt(g_socket_get_remote_address(accepted.get(), nullptr));
  // Admitted before the handover, so the connection is already counted when its request is
  // reported as read.
  listener->unfinished_.admit(accepted.get(), remote.get());
  if (!soup_server_accept_iostream(listener->server_, G_IO_STREAM(stream.get()), local.get(), remote.get(),
                                   &error))
    std::cerr << "tessaryn: bridge cannot serve a connection: " << error_text(error) << std::endl;
  return G_SOURCE_CONTINUE;
}

void BridgeListener::onRequestRead(SoupServer*, SoupServerMessage* message, gpointer self) {
  static_cast<BridgeListener*>(self)->unfinished_.finished(soup_server_message_get_remote_address(message));
}

gboolean BridgeListener::onRetry(gpointer self) {
  auto* listener = static_cast<BridgeListener*>(self);
  // Returning G_SOURCE_REMOVE ends this timer, so its id must be forgotten or the destructor would
  // remove a source that no longer exists.
  listener->retry_ = 0;
  listener->watch();
  return G_SOURCE_REMOVE;
}

}  // namespace tessaryn
