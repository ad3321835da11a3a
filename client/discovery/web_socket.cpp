// The libsoup client socket; see web_socket.hpp. Callbacks from libsoup hold
// only a weak reference to the state, so a socket destroyed mid-connect or
// mid-close is never touched afterwards.
#include "client/discovery/web_socket.hpp"

#include <libsoup/soup.h>

#include "client/runtime/glib_ptr.hpp"

namespace tessaryn::client {
namespace {

using SocketRef = GObjectRef<SoupWebsocketConnection>;

// Keeps the socket until its closing handshake ends: the reference rides on
// a "closed" handler that disconnects itself, which drops it.
void keep_until_closed(SocketRef ws) {
  SoupWebsocketConnection* socket = ws.get();
  g_signal_connect_data(
      socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection* self, gpointer kept) {
        g_signal_handlers_disconnect_by_data(self, kept);
      }),
      new SocketRef(std::move(ws)), +[](gpointer kept, GClosure*) { delete static_cast<SocketRef*>(kept); },
      GConnectFlags(0));
}

}  // namespace

struct WebSocket::State : std::enable_shared_from_this<WebSocket::State> {
  Handlers handlers;
  GObjectRef<SoupSession> session = GObjectRef<SoupSession>::adopt(soup_session_new());
  GObjectRef<GCancellable> connecting = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  SocketRef ws;
  bool closed = false;

  ~State() {
    g_cancellable_cancel(connecting.get());
    if (ws) releaseSocket();
  }

  // Lets the socket finish its closing handshake by itself, then drop itself.
  void releaseSocket() {
    const SocketRef socket = std::exchange(ws, SocketRef());
    g_signal_handlers_disconnect_matched(socket.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (soup_websocket_connection_get_state(socket.get()) == SOUP_WEBSOCKET_STATE_CLOSED) return;
    keep_until_closed(socket);
    if (soup_websocket_connection_get_state(socket.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(socket.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }

  void reportClose() {
    if (closed) return;
    closed = true;
    if (auto on_close = handlers.onClose) on_close();
  }
};

namespace {

using WeakState = std::weak_ptr<WebSocket::State>;

}  // namespace

WebSocket::WebSocket(const std::string& url, Handlers handlers) : state_(std::make_shared<State>()) {
  state_->handlers = std::move(handlers);
  auto msg = GObjectRef<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
  if (!msg) {
    // An unparsable URL fails like a refused connection: one close, later.
    auto weak = new WeakState(state_);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          if (auto state = static_cast<WeakState*>(data)->lock()) state->reportClose();
          return G_SOURCE_REMOVE;
        },
        weak, +[](gpointer data) { delete static_cast<WeakState*>(data); });
    return;
  }
  soup_session_websocket_connect_async(
      state_->session.get(), msg.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, state_->connecting.get(),
      +[](GObject* session, GAsyncResult* result, gpointer data) {
        std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
        GError* raw = nullptr;
        auto ws =
            SocketRef::adopt(soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &raw));
        GErrorPtr error(raw);
        auto state = weak->lock();
        if (!state) return;
        if (!ws) {
          // Abandoned by close() is no failure to report.
          if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
              state->handlers.onError)
            state->handlers.onError(error->message);
          return state->reportClose();
        }
        state->ws = ws;
        soup_websocket_connection_set_max_incoming_payload_size(ws.get(), kMaxIncomingBytes);
        g_signal_connect(ws.get(), "message",
                         G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer s) {
                           auto self =
                               static_cast<State*>(s)->shared_from_this();  // a handler may drop the socket
                           if (type != SOUP_WEBSOCKET_DATA_TEXT || !self->handlers.onText) return;
                           gsize size = 0;
                           const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                           auto on_text = self->handlers.onText;  // a handler may detach
                           on_text(std::string_view(data ? data : "", size));
                         }),
                         state.get());
        g_signal_connect(ws.get(), "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer s) {
                           static_cast<State*>(s)->shared_from_this()->reportClose();
                         }),
                         state.get());
        if (auto on_open = state->handlers.onOpen) on_open();
      },
      new WeakState(state_));
}

WebSocket::~WebSocket() { detach(); }

bool WebSocket::isOpen() const {
  return state_->ws && soup_websocket_connection_get_state(state_->ws.get()) == SOUP_WEBSOCKET_STATE_OPEN;
}

void WebSocket::send(const std::string& text) {
  if (isOpen()) soup_websocket_connection_send_text(state_->ws.get(), text.c_str());
}

void WebSocket::close() {
  if (state_->ws) {
    if (soup_websocket_connection_get_state(state_->ws.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(state_->ws.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    return;
  }
  if (state_->closed) return;
  // Still connecting: abandon the attempt; its callback reports the close.
  g_cancellable_cancel(state_->connecting.get());
}

void WebSocket::detach() { state_->handlers = {}; }

}  // namespace tessaryn::client
