// The window table stays bounded however many peers send: stale windows go
// first, then the oldest inserted.
#include "client/protocol/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaryn::client {
namespace {

const RateClass& typing() { return *find_rate_class("typing"); }

TEST(RateLimiter, ClassesAreTheSevenOfTheTable) {
  for (const char* name : {"typing", "message-reaction", "message-read", "message-delivered", "call",
                           "presence", "set-disappearing-timer"})
    EXPECT_NE(find_rate_class(name), nullptr) << name;
  EXPECT_EQ(find_rate_class("chat"), nullptr);
  EXPECT_EQ(find_rate_class(""), nullptr);
}

TEST(RateLimiter, PastFiveHundredWindowsTheOldestInsertedGoes) {
  RateLimiter limiter;
  const std::int64_t t = 1000000;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(limiter.allow("first", typing(), t));
  EXPECT_FALSE(limiter.allow("first", typing(), t));
  for (int peer = 0; peer < 500; ++peer) limiter.allow("peer" + std::to_string(peer), typing(), t);
  EXPECT_EQ(limiter.size(), kRateWindowEntries);
  // "first" was dropped to make room, so its spent window is forgotten.
  EXPECT_TRUE(limiter.allow("first", typing(), t));
}

TEST(RateLimiter, StaleWindowsGoBeforeAnyFreshOne) {
  RateLimiter limiter;
  const std::int64_t t = 1000000;
  for (int peer = 0; peer < 400; ++peer) limiter.allow("old" + std::to_string(peer), typing(), t);
  const std::int64_t later = t + kRateWindowStaleMs + 1;
  for (int peer = 0; peer < 101; ++peer) limiter.allow("new" + std::to_string(peer), typing(), later);
  EXPECT_EQ(limiter.size(), 101u);

  // Exactly 60 000 ms old is not stale yet.
  RateLimiter edge;
  for (int peer = 0; peer < 500; ++peer) edge.allow("old" + std::to_string(peer), typing(), t);
  edge.allow("new", typing(), t + kRateWindowStaleMs);
  EXPECT_EQ(edge.size(), kRateWindowEntries);
}

}  // namespace
}  // namespace tessaryn::client
