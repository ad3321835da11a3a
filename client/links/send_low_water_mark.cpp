// Waiters are woken in the order they came; a waiter that queues more and
// waits again lands in the next round, never in the one being woken.
#include "client/links/send_low_water_mark.hpp"

namespace tessaryn::client {

void SendLowWaterMark::whenLow(std::function<void()> ready) {
  if (waiters_.empty() && !above()) {
    ready();
    return;
  }
  waiters_.push_back(std::move(ready));
  check();
}

void SendLowWaterMark::check() {
  if (!waiters_.empty() && !above()) wake();
}

void SendLowWaterMark::releaseAll() { wake(); }

void SendLowWaterMark::wake() {
  std::vector<std::function<void()>> round;
  round.swap(waiters_);
  for (auto& ready : round) ready();
}

}  // namespace tessaryn::client
