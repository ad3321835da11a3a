// Work posted to the main context runs in order, stops when the queue closes,
// and a long backlog (a peer flooding its link) does not hold the loop until
// it is through: a timer due meanwhile gets its turn.
#include "client/links/main_context_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/timer.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

TEST(MainContextQueue, ADueTimerRunsBeforeALongBacklogIsThrough) {
  auto queue = MainContextQueue::create();
  constexpr int kItems = 200;  // a millisecond each: many times one turn of the queue
  int ran = 0;
  for (int i = 0; i < kItems; ++i)
    queue->post([&ran] {
      g_usleep(1000);
      ++ran;
    });
  std::optional<int> ranWhenDue;
  Timer timer = Timer::after(1ms, [&] { ranWhenDue = ran; });
  ASSERT_TRUE(run_until([&] { return ran == kItems && ranWhenDue; }, 30s));
  EXPECT_LT(*ranWhenDue, kItems);
}

TEST(MainContextQueue, KeepsOrderAcrossTurnsAndDropsWhatFollowsClose) {
  auto queue = MainContextQueue::create();
  std::vector<int> order;
  for (int i = 0; i < 100; ++i)
    queue->post([&, i] {
      g_usleep(200);
      order.push_back(i);
      if (i == 60) queue->close();
    });
  run_until([&] { return order.size() > 60; }, 30s);
  run_for(50ms);  // anything left would run now
  ASSERT_EQ(order.size(), 61u);
  for (int i = 0; i <= 60; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(queue->closed());
}

}  // namespace
}  // namespace tessaryn::client
