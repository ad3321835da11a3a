// WebSocket: a client socket over libsoup on the main context, shaped like
// the browser's: it starts connecting when made, reports open, each message,
// why connecting failed and one close (also when connecting failed), and can
// be closed at any time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaryn::client {

class WebSocket {
 public:
  struct Handlers {
    std::function<void()> onOpen;
    std::function<void(std::string_view text)> onText;
    // The stack's reason when connecting failed, before onClose; not when close() abandoned it.
    std::function<void(std::string_view message)> onError;
    std::function<void()> onClose;  // once, after open or after a failed attempt
  };

  // Incoming frames above this many bytes make libsoup close the socket;
  // smaller ones reach onText, where the protocol's own limits apply.
  static constexpr unsigned long long kMaxIncomingBytes = 1024 * 1024;

  WebSocket(const std::string& url, Handlers handlers);
  // Detaches the handlers and closes; the socket finishes closing on its own.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  bool isOpen() const;
  void send(const std::string& text);
  // Starts closing; onClose follows. Closing while connecting abandons the attempt.
  void close();
  // No handler runs any more.
  void detach();

  struct State;  // opaque; shared with libsoup's callbacks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaryn::client
