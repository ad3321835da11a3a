// Memory over time: links opened and closed in a row must not pile up, and a
// bulk sender held at the low-water mark must not pile its texts up either.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/links/connection_manager.hpp"
#include "client/links/ice_servers.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "tests/support/build_paths.hpp"
#include "tools/link_peer/peer_pair.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kWait{20000};

long rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Closed pipelines stop a moment after their links close and their threads
// wind down after that; then the memory the allocator merely caches is
// returned, so the figure shows what is still held.
long settled_rss_kb() {
  run_for(1500ms);
  malloc_trim(0);
  return rss_kb();
}

TEST(LinkMemory, FiftyLinksOpenedAndClosedInARowKeepRssFlat) {
  setIceHostAddresses({"127.0.0.1"});
  logger().setSink([](LogLevel, const std::string&) {});
  const std::string a_id(64, 'a'), b_id(64, 'b');
  long after_five = 0;
  for (int round = 1; round <= 50; ++round) {
    ConnectionManager left, right;
    std::shared_ptr<PeerLink> l, r;
    int received = 0;
    l = left.getOrCreate(b_id, [&](const SignalPayload& p) { r->handleSignal(p); }, {});
    r = right.getOrCreate(
        a_id, [&](const SignalPayload& p) { l->handleSignal(p); },
        {.onOpen = {}, .onClose = {}, .onMessage = [&](std::string) { ++received; }, .onTrack = {}});
    l->createOffer();
    ASSERT_TRUE(run_until([&] { return l->isOpen() && r->isOpen(); }, kWait)) << "round " << round;
    left.sendTo(b_id, R"({"type":"ping","v":1})");
    ASSERT_TRUE(run_until([&] { return received == 1; }, kWait)) << "round " << round;
    left.closeAll();
    right.closeAll();
    if (round == 5) after_five = settled_rss_kb();
  }
  const long after_fifty = settled_rss_kb();
  logger().setSink({});
  std::printf("RSS after 5 links: %ld kB, after 50: %ld kB\n", after_five, after_fifty);
  EXPECT_LE(after_fifty, after_five + after_five / 10)
      << after_five << " kB after 5, " << after_fifty << " after 50";
}

TEST(LinkMemory, BulkSenderAtTheLowWaterMarkStaysUnder80MB) {
  tools::PeerPair pair({test::link_peer_path(), {"--loopback", "--quiet"}},
                       {test::link_peer_path(), {"--loopback", "--quiet"}});
  ASSERT_TRUE(pair.ready());
  ASSERT_TRUE(pair.open());
  pair.command(1, {{"cmd", "expect"}, {"count", 3200}});
  pair.command(0, {{"cmd", "bulk"},
                   {"count", 3200},
                   {"size", 87500},
                   {"pauseEvery", 8},
                   {"pauseMs", 5},
                   {"lowWater", true}});
  auto sent = pair.wait_done(0, "bulk", 120s);
  ASSERT_TRUE(sent);
  EXPECT_TRUE((*sent)["ok"].get<bool>());
  auto got = pair.wait_event(1, "received", 120s);
  ASSERT_TRUE(got);
  EXPECT_TRUE((*got)["intact"].get<bool>());
  EXPECT_TRUE((*got)["inOrder"].get<bool>());
  pair.command(0, {{"cmd", "memory"}});
  auto memory = pair.wait_event(0, "memory");
  ASSERT_TRUE(memory);
  std::printf("sender peak RSS: %ld kB\n", (*memory)["hwmKb"].get<long>());
  EXPECT_LT((*memory)["hwmKb"].get<long>(), 80 * 1024) << "sender peak RSS";
}

}  // namespace
}  // namespace tessaryn::client
