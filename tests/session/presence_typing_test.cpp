// The local idle tracking on a clock the test moves, the peer presence map
// with its bound, and the typing tracker's expiry on the real loop.
#include <gtest/gtest.h>

#include "client/protocol/peer_presence.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/session/local_presence.hpp"
#include "client/session/typing_tracker.hpp"
#include "tests/client/in_process_core.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

TEST(LocalPresence, FiveIdleMinutesTurnAwayAtTheNextCheckAndActivityTurnsOnline) {
  std::int64_t now = 1'000'000;
  LocalPresence presence(PresenceTiming{300000ms, 30000ms, [&] { return now; }});
  test::LogCapture log;
  std::vector<std::string> seen;
  presence.observable.subscribe([&] { seen.push_back(presence.status()); });
  auto stop = presence.start();
  auto noop = presence.start();  // a second start does nothing, nor does its stop
  noop();

  now += 299999;
  presence.checkIdle();
  EXPECT_EQ(presence.status(), "online");
  now += 1;
  presence.checkIdle();
  presence.checkIdle();
  EXPECT_EQ(presence.status(), "away");
  EXPECT_EQ(log.count("[webrtc] presence: local status → away"), 1u);
  presence.activity();
  presence.activity();
  EXPECT_EQ(seen, (std::vector<std::string>{"away", "online"}));
  stop();
}

TEST(PeerPresence, ShownStatusFollowsLinkAndReportAndTheMapKeeps500) {
  PeerPresence presence;
  int notified = 0;
  presence.observable.subscribe([&] { ++notified; });
  struct Case {
    const char* reported;  // nullptr: nothing received
    bool linked;
    const char* shown;
  };
  for (const Case& c :
       {Case{nullptr, false, "offline"}, Case{nullptr, true, "online"}, Case{"away", true, "away"},
        Case{"away", false, "offline"}, Case{"busy", true, "online"}}) {
    PeerPresence fresh;
    if (c.reported) fresh.setStatus("p", c.reported);
    EXPECT_EQ(fresh.shownStatus("p", c.linked), c.shown) << (c.reported ? c.reported : "none");
  }

  presence.setStatus("p0", "online", true);
  presence.setStatus("p0", "online");  // unchanged: no notification
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(presence.isBot("p0"));
  presence.setStatus("p9", "online", true);
  EXPECT_EQ(presence.botPeerIds(), (std::vector<std::string>{"p0", "p9"}));
  presence.setStatus("p0", "online", false);  // only the bot mark changed: still a notice
  EXPECT_EQ(notified, 3);
  EXPECT_FALSE(presence.isBot("p0"));
  EXPECT_EQ(presence.botPeerIds(), (std::vector<std::string>{"p9"}));
  for (int i = 1; i <= 500; ++i) presence.setStatus("p" + std::to_string(i), "online");
  EXPECT_FALSE(presence.statusOf("p0"));  // the 501st evicted the first stored
  EXPECT_EQ(presence.statusOf("p500"), "online");
  presence.clearStatus("p500");
  EXPECT_EQ(presence.shownStatus("p500", true), "online");
}

TEST(TypingTracker, TypingExpiresStopsAndClearsWithReports) {
  std::vector<std::set<std::string>> reports;
  TypingTracker typing([&](const std::set<std::string>& peers) { reports.push_back(peers); }, 100ms);
  typing.handleTyping("a", true);
  typing.handleTyping("b", true);
  EXPECT_EQ(typing.getTypingPeers(), (std::set<std::string>{"a", "b"}));
  typing.handleTyping("b", false);
  ASSERT_TRUE(run_until([&] { return typing.getTypingPeers().empty(); }, 5s));
  EXPECT_EQ(reports, (std::vector<std::set<std::string>>{{"a"}, {"a", "b"}, {"a"}, {}}));

  reports.clear();
  typing.clearPeer("a");  // not typing: no report
  typing.handleTyping("c", true);
  typing.clearPeer("c");
  typing.handleTyping("d", true);
  typing.destroy();  // silent, and d's timer is gone
  run_for(200ms);
  EXPECT_EQ(reports, (std::vector<std::set<std::string>>{{"c"}, {}, {"d"}}));
  EXPECT_TRUE(typing.getTypingPeers().empty());
}

}  // namespace
}  // namespace tessaryn::client
