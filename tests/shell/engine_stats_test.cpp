// engine.stats on one engine: memory, the loop-lag watch and the session's
// counters, and the one argument it reads.
#include <gtest/gtest.h>

#include "tests/support/engine_process.hpp"

namespace tessaryn::test {
namespace {

TEST(EngineStats, AnswersMemoryLoopLagAndCountersAndRefusesABadReset) {
  EngineProcess engine(EngineOptions("stella"));
  ASSERT_TRUE(engine.started());
  BridgeClient& bridge = engine.bridge();
  // The first call starts the watch; the loop then ticks every 10 ms.
  const Json first = bridge.ok("engine.stats");
  EXPECT_GT(first["rssKb"].get<long>(), 0);
  EXPECT_GE(first["hwmKb"].get<long>(), first["rssKb"].get<long>());
  EXPECT_TRUE(first["counters"].is_object());
  EXPECT_EQ(first["loopLag"]["periodMs"], 10);
  const auto ticked = bridge.poll(
      "engine.stats", {{"reset", true}},
      [](const Json& stats) { return stats["loopLag"]["ticks"].get<int>() >= 5; }, 10s);
  EXPECT_TRUE(ticked);
  EXPECT_EQ(bridge.err("engine.stats", {{"reset", "yes"}}),
            "invalid args `reset` for `engine.stats`: expected a boolean");
}

}  // namespace
}  // namespace tessaryn::test
