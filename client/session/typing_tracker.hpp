// TypingTracker: the peers currently typing, each with an expiry timer, so a
// peer that stops sending "typing" stops showing after the timeout. Every
// change reports a copy of the whole set to the change callback.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class Dispatcher;
struct HandlerContext;

inline constexpr std::chrono::milliseconds kTypingTimeout{3000};

class TypingTracker {
 public:
  using OnChange = std::function<void(const std::set<std::string>& typingPeers)>;

  explicit TypingTracker(OnChange onChange = {}, std::chrono::milliseconds timeout = kTypingTimeout);
  TypingTracker(const TypingTracker&) = delete;
  TypingTracker& operator=(const TypingTracker&) = delete;

  // A received "typing": true (re)starts the peer's expiry, false ends it.
  void handleTyping(const std::string& peerId, bool isTyping);
  // The peer's link closed: forget it, reporting only if it was typing.
  void clearPeer(const std::string& peerId);
  const std::set<std::string>& getTypingPeers() const { return typing_; }
  // Session end: every timer and the set go, without a report.
  void destroy();

 private:
  void report();

  OnChange onChange_;
  std::chrono::milliseconds timeout_;
  std::set<std::string> typing_;
  std::map<std::string, Timer> timers_;
};

// "typing" (rate-limited and checked by the dispatcher) into ctx.typingMgr.
Task<void> handle_typing(HandlerContext& ctx, std::string peerId, Json message);
void register_typing_handler(Dispatcher& dispatcher);

}  // namespace tessaryn::client
