// SendLowWaterMark: the stack never refuses a send, so a bulk sender could
// pile hundreds of megabytes into its own memory. Bulk senders wait here
// while more than the mark is queued on the channel and resume once the
// queue has drained to it (or the channel has gone away).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tessaryn::client {

class SendLowWaterMark {
 public:
  static constexpr std::uint64_t kDefaultBytes = 4u << 20;

  SendLowWaterMark(std::function<std::uint64_t()> bufferedAmount, std::uint64_t bytes = kDefaultBytes)
      : buffered_amount_(std::move(bufferedAmount)), bytes_(bytes) {}

  std::uint64_t bytes() const { return bytes_; }
  bool above() const { return buffered_amount_() > bytes_; }

  // Runs ready now when the queue is at or below the mark, else once it gets there.
  void whenLow(std::function<void()> ready);
  // The queue may have drained (the stack said so, or a poll): wakes the waiters if it has.
  void check();
  // The channel is gone: every waiter resumes and finds it closed.
  void releaseAll();
  bool hasWaiters() const { return !waiters_.empty(); }

 private:
  void wake();

  std::function<std::uint64_t()> buffered_amount_;
  std::uint64_t bytes_;
  std::vector<std::function<void()>> waiters_;
};

}  // namespace tessaryn::client
