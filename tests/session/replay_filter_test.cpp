// The replay filter: five minutes from the first record (a repeat does not
// extend it), and at most 10 000 keys after housekeeping.
#include "client/protocol/replay_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaryn::client {
namespace {

const std::int64_t t = 1'700'000'000'000;

TEST(ReplayFilter, AKeyRepeatsForFiveMinutesFromItsFirstRecord) {
  ReplayFilter filter;
  EXPECT_FALSE(filter.isRepeat("k", t));
  EXPECT_TRUE(filter.isRepeat("k", t + 200000));
  EXPECT_TRUE(filter.isRepeat("k", t + kReplayWindowMs - 1));
  EXPECT_FALSE(filter.isRepeat("k", t + kReplayWindowMs));
  EXPECT_TRUE(filter.isRepeat("k", t + kReplayWindowMs + 1));
}

TEST(ReplayFilter, PastTenThousandKeysExpiredOnesGoFirstThenTheOldest) {
  ReplayFilter full;
  for (int i = 0; i <= 10000; ++i) full.isRepeat("key" + std::to_string(i), t);
  EXPECT_EQ(full.size(), kReplayKeys);
  EXPECT_FALSE(full.isRepeat("key0", t));     // dropped as the oldest
  EXPECT_TRUE(full.isRepeat("key10000", t));  // kept

  ReplayFilter aged;
  for (int i = 0; i < 5000; ++i) aged.isRepeat("old" + std::to_string(i), t);
  for (int i = 0; i < 5001; ++i) aged.isRepeat("new" + std::to_string(i), t + kReplayWindowMs + 1);
  EXPECT_EQ(aged.size(), 5001u);
}

}  // namespace
}  // namespace tessaryn::client
