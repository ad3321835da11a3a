// NotificationCoalescer: at most one message notice per conversation in each
// window of 3 s, so that a burst of chats neither floods the desktop nor
// rings the sound once per message. The first notice of a quiet conversation
// goes out at once and opens a window; notices arriving inside it replace one
// another (the newest kept), and the one kept goes out when the window ends,
// opening the next. A window that ends with nothing kept closes.
// The window's timer is supplied by the owner, so tests end windows by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "client/runtime/timer.hpp"

namespace tessaryn::client {

struct MessageNotice {
  std::string conversation;  // the peer ID of a direct chat, the group ID of a group's
  std::string title;
  std::string body;
  // Notices can finish preparing out of order (decryption runs on workers):
  // the newest is the latest sent, then the greater message ID (a sender's
  // IDs increase within one millisecond).
  std::int64_t sentAt = 0;
  std::string messageId;

  bool newerThan(const MessageNotice& other) const {
    return std::tie(sentAt, messageId) > std::tie(other.sentAt, other.messageId);
  }
};

class NotificationCoalescer {
 public:
  static constexpr std::chrono::milliseconds kWindow{3000};
  using Sink = std::function<void(const MessageNotice&)>;
  using StartWindow = std::function<Timer(std::chrono::milliseconds, std::function<void()> ended)>;

  explicit NotificationCoalescer(Sink sink, StartWindow startWindow = Timer::after);

  void offer(MessageNotice notice);

 private:
  struct Window {
    Timer timer;
    std::optional<MessageNotice> kept;
  };

  void open(const std::string& conversation);
  void windowEnded(const std::string& conversation);

  Sink sink_;
  StartWindow startWindow_;
  std::map<std::string, Window> windows_;
};

}  // namespace tessaryn::client
