// Bulk senders wait while too much is queued and resume once it drains, in
// the order they waited, each at its own mark; the stack is asked to signal
// at the highest mark waited for; a withdrawn wait never runs; a closed
// channel releases everyone.
#include "client/links/send_low_water_mark.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaryn::client {
namespace {

// The queue holds exactly 4 MiB, the default mark, so equality counts as low. The callback runs
// inside whenLow itself, with no check() needed, and is not kept as a waiter.
TEST(SendLowWaterMark, ResumesAtOnceAtOrBelowTheMark) {
  std::uint64_t queued = 4u << 20;
  SendLowWaterMark mark([&] { return queued; });
  int ran = 0;
  mark.whenLow([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(mark.hasWaiters());
}

// One byte over the mark is enough to wait. A check() at that level wakes nobody, and lowering the
// count alone does nothing until check() reads it again.
TEST(SendLowWaterMark, WaitsWhileAboveAndWakesInOrderWhenDrained) {
  std::uint64_t queued = (4u << 20) + 1;
  SendLowWaterMark mark([&] { return queued; });
  std::vector<int> order;
  mark.whenLow([&] { order.push_back(1); });
  mark.whenLow([&] { order.push_back(2); });
  mark.check();
  EXPECT_TRUE(order.empty());
  queued = 1000;
  mark.check();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(mark.hasWaiters());
}

// The sender refills to 5 MiB before it registers again, so whenLow queues it instead of calling
// it straight back. Each check() must therefore run it exactly once: three drains give rounds 1, 2
// and 3, and the third registers nothing.
TEST(SendLowWaterMark, WaiterThatRefillsTheQueueWaitsForTheNextRound) {
  std::uint64_t queued = 5u << 20;
  SendLowWaterMark mark([&] { return queued; });
  int rounds = 0;
  std::function<void()> sender = [&] {
    ++rounds;
    queued = 5u << 20;  // sent another batch
    if (rounds < 3) mark.whenLow(sender);
  };
  mark.whenLow(sender);
  for (int drains = 0; drains < 3; ++drains) {
    queued = 0;
    mark.check();
    EXPECT_EQ(rounds, drains + 1);
  }
  EXPECT_FALSE(mark.hasWaiters());
}

// The queue reads 64 MiB forever, so no drain could wake these two; releaseAll must run them
// whatever the level.
TEST(SendLowWaterMark, ReleaseAllWakesWaitersOfAClosedChannel) {
  SendLowWaterMark mark([] { return std::uint64_t{64u << 20}; });
  int ran = 0;
  mark.whenLow([&] { ++ran; });
  mark.whenLow([&] { ++ran; });
  mark.releaseAll();
  EXPECT_EQ(ran, 2);
}

// The marks are registered out of order, yet nextMark() reports the highest one still waited for:
// 4 MiB, then 1 MiB once the first waiter has gone. Draining to 0 satisfies both that remain in a
// single check(). With nobody waiting, it falls back to the default.
TEST(SendLowWaterMark, EachWaiterWakesAtItsOwnMarkAndTheSignalAimsAtTheHighest) {
  std::uint64_t queued = 8u << 20;
  SendLowWaterMark mark([&] { return queued; });
  std::vector<std::string> woken;
  mark.whenAtOrBelow(1u << 20, [&] { woken.push_back("1 MiB"); });
  mark.whenAtOrBelow(0, [&] { woken.push_back("empty"); });
  mark.whenLow([&] { woken.push_back("4 MiB"); });
  EXPECT_EQ(mark.nextMark(), 4u << 20);
  queued = 4u << 20;
  mark.check();
  EXPECT_EQ(woken, (std::vector<std::string>{"4 MiB"}));
  EXPECT_EQ(mark.nextMark(), 1u << 20);
  queued = 0;
  mark.check();
  EXPECT_EQ(woken, (std::vector<std::string>{"4 MiB", "1 MiB", "empty"}));
  EXPECT_EQ(mark.nextMark(), SendLowWaterMark::kDefaultBytes);
}

// Both waits share mark 0, so the returned handle must identify one wait and not a mark. The
// second withdraw finds nothing and must leave the other waiter in place.
TEST(SendLowWaterMark, AWithdrawnWaitNeverRunsAndWithdrawingTwiceDoesNothing) {
  std::uint64_t queued = 8u << 20;
  SendLowWaterMark mark([&] { return queued; });
  std::vector<int> ran;
  const auto first = mark.whenAtOrBelow(0, [&] { ran.push_back(1); });
  mark.whenAtOrBelow(0, [&] { ran.push_back(2); });
  mark.withdraw(first);
  mark.withdraw(first);
  queued = 0;
  mark.check();
  EXPECT_EQ(ran, std::vector<int>{2});
  EXPECT_FALSE(mark.hasWaiters());
}

}  // namespace
}  // namespace tessaryn::client
