// The typing set and its expiry timers.
#include "client/session/typing_tracker.hpp"

#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"

namespace tessaryn::client {

TypingTracker::TypingTracker(OnChange onChange, std::chrono::milliseconds timeout)
    : onChange_(std::move(onChange)), timeout_(timeout) {}

void TypingTracker::handleTyping(const std::string& peerId, bool isTyping) {
  // The old timer goes first in both cases, so an expiry set by an earlier true cannot end a newer
  // one.
  timers_.erase(peerId);
  if (isTyping) {
    typing_.insert(peerId);
    // A repeated true moves the expiry on: with the default of 3000 ms, messages at 0 ms and 2000
    // ms end the typing state at 5000 ms, not at 3000 ms.
    timers_[peerId] = Timer::after(timeout_, [this, peerId] {
      typing_.erase(peerId);
      timers_.erase(peerId);  // destroys the running timer: safe, see Timer
      report();
    });
  } else {
    typing_.erase(peerId);
  }
  report();
}

void TypingTracker::clearPeer(const std::string& peerId) {
  timers_.erase(peerId);
  if (typing_.erase(peerId) > 0) report();
}

void TypingTracker::destroy() {
  timers_.clear();
  typing_.clear();
}

void TypingTracker::report() {
  // The copy lets the callback call back into the tracker without changing the set it is reading.
  if (onChange_) onChange_(std::set<std::string>(typing_));
}

Task<void> handle_typing(HandlerContext& ctx, std::string peerId, Json message) {
  const Json& isTyping = message["isTyping"];
  // A value that is not a boolean is dropped and leaves the set and the timers alone.
  if (isTyping.is_boolean()) ctx.typingMgr.handleTyping(peerId, isTyping.get<bool>());
  co_return;
}

void register_typing_handler(Dispatcher& dispatcher) {
  dispatcher.setHandler("typing", [](HandlerContext& ctx, const std::string& peerId, const Json& message) {
    return handle_typing(ctx, peerId, message);
  });
}

}  // namespace tessaryn::client
