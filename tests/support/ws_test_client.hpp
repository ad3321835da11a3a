// A WebSocket client for tests, over libsoup on the thread-default main
// context: connect, send texts or raw frames, and wait (bounded) for what
// the other side sends or for the close.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/json.hpp"

namespace tessaryn::test {

using namespace std::chrono_literals;

class WsTestClient {
 public:
  // Connects within the timeout; check connected() afterwards.
  explicit WsTestClient(const std::string& url, std::chrono::milliseconds timeout = 5s);
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  bool connected() const { return ws_ != nullptr; }
  void send(const Json& message);
  void sendText(const std::string& text);
  void sendBinary(const std::string& bytes);
  void close();
  // From now on every "ping" is answered with a "pong" the moment it arrives, as a live client does.
  void answerPings() { answer_pings_ = true; }

  // The next received text frame parsed as JSON (or as a JSON string when it does not parse).
  std::optional<Json> next(std::chrono::milliseconds timeout = 5s);
  // The next message of the given type; earlier messages of other types are discarded.
  std::optional<Json> nextOf(std::string_view type, std::chrono::milliseconds timeout = 5s);
  // Every message that arrives within the duration.
  std::deque<Json> collect(std::chrono::milliseconds duration);
  // True when the socket closed within the timeout.
  bool waitClosed(std::chrono::milliseconds timeout = 5s);
  bool closed() const { return closed_; }

 private:
  static void onConnected(GObject* session, GAsyncResult* result, gpointer self);
  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self);
  static void onClosed(SoupWebsocketConnection*, gpointer self);

  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* ws_ = nullptr;
  bool finished_connecting_ = false;
  bool closed_ = false;
  bool answer_pings_ = false;
  std::deque<Json> inbox_;
};

}  // namespace tessaryn::test
