// Idle tracking of the local user.
#include "client/session/local_presence.hpp"

#include "client/runtime/logger.hpp"

namespace tessaryn::client {

// `timing_` is declared before `lastActivity_` and so is initialised first; the clock read here
// depends on that order.
LocalPresence::LocalPresence(PresenceTiming timing)
    : timing_(std::move(timing)), lastActivity_(timing_.clock()) {}

std::function<void()> LocalPresence::start() {
  if (started_) return [] {};
  started_ = true;
  lastActivity_ = timing_.clock();
  check_ = Timer::every(timing_.checkEvery, [this] { checkIdle(); });
  return [this] {
    check_.cancel();
    started_ = false;
  };
}

void LocalPresence::activity() {
  lastActivity_ = timing_.clock();
  if (status_ == kStatusAway) setStatus(kStatusOnline);
}

void LocalPresence::checkIdle() {
  // With the default timing, 299999 ms of idleness keeps "online" and 300000 ms ends it, but only
  // when a check runs, so the change can come up to about 30 s late.
  if (status_ != kStatusOnline || timing_.clock() - lastActivity_ < timing_.awayAfter.count()) return;
  setStatus(kStatusAway);
  logger().webrtc.info("presence: local status → away");
}

void LocalPresence::setStatus(const char* status) {
  status_ = status;
  observable.notify();
}

}  // namespace tessaryn::client
