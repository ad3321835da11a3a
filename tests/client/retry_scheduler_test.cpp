// The retry scheduler and its link-registry adapter on the real main loop.
#include "client/runtime/retry_scheduler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/retry_adapter.hpp"
#include "tests/client/in_process_core.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

// Checks how retries are spaced, replaced, stopped and given up, and how the adapter runs a
// coroutine as the callback of a retry. Timers fire only while a test turns the loop with
// run_until(), run_for() or drain(). Tests that wait for timers therefore use delays of a few
// milliseconds, while those that only count attempts can keep a long base delay.
RetryOptions options(std::int64_t base, std::int64_t max = 30000, std::optional<int> retries = std::nullopt) {
  RetryOptions out;
  out.baseDelayMs = base;
  out.maxDelayMs = max;
  out.maxRetries = retries;
  return out;
}

const std::string kPeer = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

TEST(RetryScheduler, DelaysDoubleFromTheBaseAreCappedThenJittered) {
  RetryScheduler scheduler;
  // Attempt 4 gives 1000 * 2^4 = 16000. Attempt 5 would give 32000 and is held at 30000, and
  // attempt 40 must still answer the cap.
  const struct {
    int attempt;
    std::int64_t nominal;
  } cases[] = {{0, 1000}, {1, 2000}, {2, 4000}, {4, 16000}, {5, 30000}, {6, 30000}, {40, 30000}};
  for (const auto& c : cases) {
    // The jitter varies from call to call, so each attempt is sampled 300 times. A nominal 1000
    // must stay within 750 and 1249.
    for (int i = 0; i < 300; ++i) {
      const std::int64_t delay = scheduler.getDelay(c.attempt);
      EXPECT_GE(delay, c.nominal * 3 / 4) << "attempt " << c.attempt;
      EXPECT_LT(delay, c.nominal * 5 / 4) << "attempt " << c.attempt;
    }
  }
  RetryScheduler zero(options(0));
  EXPECT_EQ(zero.getDelay(3), 0);
}

TEST(RetryScheduler, ASecondScheduleReplacesTheTimerAndEntriesStayAfterTheCallback) {
  test::LogCapture log;
  RetryScheduler scheduler(options(20, 40));
  int first = 0;
  int second = 0;
  ASSERT_TRUE(scheduler.scheduleRetry(kPeer, [&] { ++first; }));
  ASSERT_TRUE(scheduler.scheduleRetry(kPeer, [&] { ++second; }));
  // Replacing the timer still counts as an attempt, although the first callback never runs.
  EXPECT_EQ(scheduler.getAttemptCount(kPeer), 2);
  EXPECT_TRUE(scheduler.hasPending(kPeer));
  ASSERT_TRUE(run_until([&] { return second > 0; }, 2s));
  // Delays here stay below 40 * 5 / 4 = 50 ms, so a surviving first timer would have fired by the
  // end of this wait.
  run_for(60ms);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(scheduler.hasPending(kPeer));
  // The entry outlives its callback so that the next failure continues the count; only cancel()
  // below brings it back to 0.
  EXPECT_TRUE(scheduler.isRetrying(kPeer));
  EXPECT_EQ(scheduler.getRetryingPeerIds(), std::set<std::string>{kPeer});
  EXPECT_EQ(scheduler.getAttemptCount(kPeer), 2);
  EXPECT_TRUE(log.contains("[webrtc] scheduling retry #1 for abcdef01... in "));
  EXPECT_TRUE(log.contains("[webrtc] scheduling retry #2 for abcdef01... in "));

  scheduler.cancel(kPeer);
  EXPECT_FALSE(scheduler.isRetrying(kPeer));
  EXPECT_EQ(scheduler.getAttemptCount(kPeer), 0);
}

TEST(RetryScheduler, ResetAndCancelAllStopWaitingTimers) {
  RetryScheduler scheduler(options(1, 2));
  int fired = 0;
  ASSERT_TRUE(scheduler.scheduleRetry("peer-a", [&] { ++fired; }));
  ASSERT_TRUE(scheduler.scheduleRetry("peer-b", [&] { ++fired; }));
  scheduler.reset("peer-a");
  scheduler.cancelAll();
  run_for(20ms);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(scheduler.getRetryingPeerIds().empty());
}

TEST(RetryScheduler, MaxRetriesExhaustsAndForgetsTheEntry) {
  test::LogCapture log;
  RetryScheduler scheduler(options(1000, 30000, 2));
  EXPECT_TRUE(scheduler.scheduleRetry(kPeer, [] {}));
  EXPECT_TRUE(scheduler.scheduleRetry(kPeer, [] {}));
  // With a limit of 2 the third request is refused and the entry is dropped.
  EXPECT_FALSE(scheduler.scheduleRetry(kPeer, [] {}));
  EXPECT_FALSE(scheduler.isRetrying(kPeer));
  EXPECT_TRUE(log.contains("[webrtc] retry exhausted for abcdef01... (2 attempts)"));

  RetryScheduler unlimited(options(1000));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(unlimited.scheduleRetry(kPeer, [] {}));
}

Task<void> failing_reconnect() {
  co_await sleep(1ms);
  throw std::runtime_error("link refused");
}

TEST(RetryAdapter, AFailingCallbackIsLoggedAndExhaustionIsReported) {
  test::LogCapture log;
  RetryScheduler scheduler(options(1, 2, 1));
  RetryAdapter adapter(scheduler);
  ASSERT_TRUE(adapter.scheduleRetry(kPeer, failing_reconnect));
  ASSERT_TRUE(run_until([&] { return log.contains("retry callback failed"); }, 2s));
  ASSERT_TRUE(drain(2s));
  EXPECT_TRUE(log.contains("[webrtc] retry callback failed for abcdef01...: link refused"));
  // The limit is 1 and the failed run has used it up.
  EXPECT_FALSE(adapter.scheduleRetry(kPeer, failing_reconnect));
  EXPECT_TRUE(log.contains("[webrtc] retry exhausted for abcdef01..."));
}

}  // namespace
}  // namespace tessaryn::client
