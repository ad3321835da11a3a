// SendLowWaterMark: the stack never refuses a send, so a bulk sender could
// pile hundreds of megabytes into its own memory. Bulk senders wait here
// while more than their mark is queued on the channel and resume once the
// queue has drained to it (or the channel has gone away). Each waiter may
// name its own mark; the stack is asked to signal at the highest one still
// waited for, the next the queue reaches as it drains.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tessaryn::client {

class SendLowWaterMark {
 public:
  static constexpr std::uint64_t kDefaultBytes = 4u << 20;
  // Names a wait, so that it can be withdrawn.
  using Ticket = std::uint64_t;

  SendLowWaterMark(std::function<std::uint64_t()> bufferedAmount, std::uint64_t bytes = kDefaultBytes)
      : buffered_amount_(std::move(bufferedAmount)), bytes_(bytes) {}

  std::uint64_t bytes() const { return bytes_; }
  bool above() const { return buffered_amount_() > bytes_; }

  // Runs ready now when the queue is at or below the mark, else once it gets there.
  void whenLow(std::function<void()> ready) { whenAtOrBelow(bytes_, std::move(ready)); }
  // The same for a mark of the caller's own.
  Ticket whenAtOrBelow(std::uint64_t bytes, std::function<void()> ready);
  // The wait will not run; nothing happens when it ran already.
  void withdraw(Ticket ticket);
  // The queue may have drained (the stack said so, or a poll): wakes the waiters whose mark it reached.
  void check();
  // The channel is gone: every waiter resumes and finds it closed.
  void releaseAll();
  bool hasWaiters() const { return !waiters_.empty(); }
  // The highest mark waited for, or the default mark when nobody waits.
  std::uint64_t nextMark() const;

 private:
  struct Waiter {
    Ticket ticket;
    std::uint64_t bytes;
    std::function<void()> ready;
  };
  // Runs the waiters `due` picks, in the order they came.
  template <class Due>
  void wake(Due due);

  std::function<std::uint64_t()> buffered_amount_;
  std::uint64_t bytes_;
  std::vector<Waiter> waiters_;
  Ticket nextTicket_ = 0;
};

}  // namespace tessaryn::client
