// The link registry's view of the retry scheduler: callbacks are coroutines,
// a failure escaping one is logged as "retry callback failed for
// {peer8}...:" instead of reaching the crash capture, and an exhausted peer
// is logged on the webrtc channel.
#pragma once

#include <functional>
#include <string>

#include "client/runtime/retry_scheduler.hpp"
#include "client/runtime/task.hpp"

namespace tessaryn::client {

class RetryAdapter {
 public:
  using Callback = std::function<Task<void>()>;

  // The scheduler should log on the webrtc channel, as the adapter does.
  explicit RetryAdapter(RetryScheduler& scheduler) : scheduler_(scheduler) {}

  bool scheduleRetry(const std::string& peerId, Callback callback);

  RetryScheduler& scheduler() { return scheduler_; }

 private:
  RetryScheduler& scheduler_;
};

}  // namespace tessaryn::client
