// The test WebSocket client; see ws_test_client.hpp.
#include "tests/support/ws_test_client.hpp"

#include <gtest/gtest.h>

#include "client/runtime/event_loop.hpp"
#include "core/app/bounded_json.hpp"

namespace tessaryn::test {

using client::run_for;
using client::run_until;

// Turns libsoup's callbacks into calls that block with a time limit. Nothing arrives on its own:
// the constructor and the waiting methods run the main context, and only then do the callbacks set
// the flags and fill inbox_, from which next(), nextOf() and collect() take messages. The
// callbacks hold a raw pointer to this object, so the destructor has to settle the connect and
// detach the signals before the members go.
WsTestClient::WsTestClient(const std::string& url, std::chrono::milliseconds timeout)
    : session_(soup_session_new()) {
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  if (!msg) {
    ADD_FAILURE() << "bad URL " << url;
    return;
  }
  soup_session_websocket_connect_async(session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
                                       &WsTestClient::onConnected, this);
  g_object_unref(msg);
  run_until([this] { return finished_connecting_; }, timeout);
}

WsTestClient::~WsTestClient() {
  // Aborting makes a connect still under way finish with an error, so the wait below can end.
  if (!finished_connecting_) soup_session_abort(session_);
  // The pending connect callback must not land on a destroyed client.
  run_until([this] { return finished_connecting_; }, 2s);
  if (ws_) {
    // Matching on the data pointer removes both the message and the closed handler in one call. It
    // comes before the close, so that later signals cannot reach this object.
    g_signal_handlers_disconnect_matched(ws_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(ws_);
  }
  g_object_unref(session_);
}

void WsTestClient::onConnected(GObject* session, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<WsTestClient*>(self_ptr);
  GError* error = nullptr;
  self->ws_ = soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &error);
  // Set before the error check, because a failed connect must end the constructor's wait too; ws_
  // is then null and connected() answers false.
  self->finished_connecting_ = true;
  if (error) {
    g_error_free(error);
    return;
  }
  // Lifts libsoup's much smaller default limit to 16 MiB; a larger message would close the
  // connection.
  soup_websocket_connection_set_max_incoming_payload_size(self->ws_, 16 * 1024 * 1024);
  g_signal_connect(self->ws_, "message", G_CALLBACK(&WsTestClient::onMessage), self);
  g_signal_connect(self->ws_, "closed", G_CALLBACK(&WsTestClient::onClosed), self);
}

void WsTestClient::onMessage(SoupWebsocketConnection*, gint, GBytes* bytes, gpointer self_ptr) {
  auto* self = static_cast<WsTestClient*>(self_ptr);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // g_bytes_get_data may return null for an empty message, which a string cannot be built from.
  std::string text(data ? data : "", size);
  auto parsed = parse_bounded_json(text);
  Json message = parsed ? std::move(parsed).value() : Json(text);
  // The pong goes out from inside the callback, and the ping is still queued, so tests can see it
  // as well.
  if (self->answer_pings_ && message.is_object() && message.value("type", "") == "ping")
    self->send({{"type", "pong"}});
  self->inbox_.push_back(std::move(message));
}

void WsTestClient::onClosed(SoupWebsocketConnection*, gpointer self) {
  static_cast<WsTestClient*>(self)->closed_ = true;
}

void WsTestClient::send(const Json& message) { sendText(dump_json(message)); }

void WsTestClient::sendText(const std::string& text) {
  if (ws_ && soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_send_text(ws_, text.c_str());
}

void WsTestClient::sendBinary(const std::string& bytes) {
  if (ws_ && soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_send_binary(ws_, bytes.data(), bytes.size());
}

void WsTestClient::close() {
  if (ws_ && soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
}

std::optional<Json> WsTestClient::next(std::chrono::milliseconds timeout) {
  if (!run_until([this] { return !inbox_.empty(); }, timeout)) return std::nullopt;
  Json message = std::move(inbox_.front());
  inbox_.pop_front();
  return message;
}

// One deadline covers the whole search: each discarded message leaves less time for the next, so a
// steady stream of other types cannot keep the call going.
std::optional<Json> WsTestClient::nextOf(std::string_view type, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto message = next(left);
    if (!message) return std::nullopt;
    if (message->is_object() && message->value("type", "") == type) return message;
  }
}

// Runs for the full duration and also returns messages queued before the call. The inbox is left
// empty.
std::deque<Json> WsTestClient::collect(std::chrono::milliseconds duration) {
  run_for(duration);
  return std::exchange(inbox_, {});
}

bool WsTestClient::waitClosed(std::chrono::milliseconds timeout) {
  return run_until([this] { return closed_; }, timeout);
}

}  // namespace tessaryn::test
