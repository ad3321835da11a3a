// The retry adapter's wrapping of callbacks; see retry_adapter.hpp.
#include "client/runtime/retry_adapter.hpp"

#include <exception>

#include "client/runtime/logger.hpp"
#include "client/runtime/uncaught_failure.hpp"

namespace tessaryn::client {
namespace {

// Both parameters are taken by value, so they live in the coroutine frame and stay valid across
// the co_await.
Task<void> run_retry(std::string peerId, RetryAdapter::Callback callback) {
  std::exception_ptr failure;
  try {
    co_await callback();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    logger().webrtc.error("retry callback failed for " + peer8(peerId) + ":",
                          describe_failure(failure).error);
}

}  // namespace

bool RetryAdapter::scheduleRetry(const std::string& peerId, Callback callback) {
  // The closure hands run_retry a copy of callback, so replacing or dropping the timer's closure
  // cannot pull it away from a retry still suspended.
  const bool scheduled = scheduler_.scheduleRetry(
      peerId, [peerId, callback = std::move(callback)] { spawn(run_retry(peerId, callback)); });
  if (!scheduled) logger().webrtc.warn("retry exhausted for " + peer8(peerId));
  return scheduled;
}

}  // namespace tessaryn::client
