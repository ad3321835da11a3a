// Waiters are woken in the order they came; a waiter that queues more and
// waits again lands in the next round, never in the one being woken.
#include "client/links/send_low_water_mark.hpp"

#include <algorithm>

namespace tessaryn::client {

template <class Due>
void SendLowWaterMark::wake(Due due) {
  std::vector<Waiter> round;
  std::vector<Waiter> rest;
  for (Waiter& waiter : waiters_) (due(waiter) ? round : rest).push_back(std::move(waiter));
  waiters_.swap(rest);
  for (Waiter& waiter : round) waiter.ready();
}

SendLowWaterMark::Ticket SendLowWaterMark::whenAtOrBelow(std::uint64_t bytes, std::function<void()> ready) {
  const Ticket ticket = ++nextTicket_;
  waiters_.push_back({ticket, bytes, std::move(ready)});
  check();
  return ticket;
}

void SendLowWaterMark::withdraw(Ticket ticket) {
  std::erase_if(waiters_, [ticket](const Waiter& waiter) { return waiter.ticket == ticket; });
}

void SendLowWaterMark::check() {
  if (waiters_.empty()) return;
  const std::uint64_t queued = buffered_amount_();
  wake([queued](const Waiter& waiter) { return queued <= waiter.bytes; });
}

void SendLowWaterMark::releaseAll() {
  wake([](const Waiter&) { return true; });
}

std::uint64_t SendLowWaterMark::nextMark() const {
  if (waiters_.empty()) return bytes_;
  return std::max_element(waiters_.begin(), waiters_.end(),
                          [](const Waiter& a, const Waiter& b) { return a.bytes < b.bytes; })
      ->bytes;
}

}  // namespace tessaryn::client
