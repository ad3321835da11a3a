// The libsoup client socket; see web_socket.hpp. Callbacks from libsoup hold
// only a weak reference to the state, so a socket destroyed mid-connect or
// mid-close is never touched afterwards.
#include "client/discovery/web_socket.hpp"

#include <libsoup/soup.h>

namespace tessaryn::client {

struct WebSocket::State : std::enable_shared_from_this<WebSocket::State> {
  Handlers handlers;
  SoupSession* session = soup_session_new();
  GCancellable* connecting = g_cancellable_new();
  SoupWebsocketConnection* ws = nullptr;
  bool closed = false;

  ~State() {
    g_cancellable_cancel(connecting);
    g_object_unref(connecting);
    if (ws) releaseSocket();
    g_object_unref(session);
  }

  // Lets the socket finish its closing handshake by itself, then drop itself.
  void releaseSocket() {
    g_signal_handlers_disconnect_matched(ws, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_CLOSED) {
      g_object_unref(ws);
    } else {
      g_signal_connect(ws, "closed",
                       G_CALLBACK(+[](SoupWebsocketConnection* self, gpointer) { g_object_unref(self); }),
                       nullptr);
      if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    ws = nullptr;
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
  SoupMessage* msg = soup_message_new("GET", url.c_str());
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
      state_->session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, state_->connecting,
      +[](GObject* session, GAsyncResult* result, gpointer data) {
        std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
        GError* error = nullptr;
        SoupWebsocketConnection* ws =
            soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &error);
        if (error) g_error_free(error);
        auto state = weak->lock();
        if (!state) {
          if (ws) g_object_unref(ws);
          return;
        }
        if (!ws) return state->reportClose();
        state->ws = ws;
        soup_websocket_connection_set_max_incoming_payload_size(ws, kMaxIncomingBytes);
        g_signal_connect(
            ws, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer s) {
              auto self = static_cast<State*>(s)->shared_from_this();  // a handler may drop the socket
              if (type != SOUP_WEBSOCKET_DATA_TEXT || !self->handlers.onText) return;
              gsize size = 0;
              const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
              auto on_text = self->handlers.onText;  // a handler may detach
              on_text(std::string_view(data ? data : "", size));
            }),
            state.get());
        g_signal_connect(ws, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer s) {
                           static_cast<State*>(s)->shared_from_this()->reportClose();
                         }),
                         state.get());
        if (auto on_open = state->handlers.onOpen) on_open();
      },
      new WeakState(state_));
  g_object_unref(msg);
}

WebSocket::~WebSocket() { detach(); }

bool WebSocket::isOpen() const {
  return state_->ws && soup_websocket_connection_get_state(state_->ws) == SOUP_WEBSOCKET_STATE_OPEN;
}

void WebSocket::send(const std::string& text) {
  if (isOpen()) soup_websocket_connection_send_text(state_->ws, text.c_str());
}

void WebSocket::close() {
  if (state_->ws) {
    if (soup_websocket_connection_get_state(state_->ws) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(state_->ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    return;
  }
  if (state_->closed) return;
  // Still connecting: abandon the attempt; its callback reports the close.
  g_cancellable_cancel(state_->connecting);
}

void WebSocket::detach() { state_->handlers = {}; }

}  // namespace tessaryn::client
