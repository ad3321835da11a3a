// Two separate processes open a link and exchange texts of every size the
// peer protocol allows, in both directions, each arriving whole, once and
// in order: once with the signaling carried through the driver's pipes, and
// once relayed by a real discovery server on which each process registered
// and proved its own identity. A call's audio track joins and leaves an open
// link by renegotiation while the channel stays open. A peer killed without
// a word is noticed, and its link closes.
#include <gtest/gtest.h>

#include "tests/links/killed_peer.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/discovery_server_process.hpp"
#include "tools/link_peer/peer_pair.hpp"

namespace tessaryn::tools {
namespace {

const Json kEverySize = {1, 65536, 87500, 262144, 524288};

void exchange(PeerPair& pair, const Json& sizes) {
  for (int side = 0; side < 2; ++side) {
    pair.command(1 - side, {{"cmd", "expect"}, {"count", sizes.size()}});
    pair.command(side, {{"cmd", "send"}, {"sizes", sizes}});
    auto sent = pair.wait_done(side, "send");
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["results"], Json(std::vector<bool>(sizes.size(), true)));
  }
  for (int side = 0; side < 2; ++side) {
    auto got = pair.wait_event(1 - side, "received");
    ASSERT_TRUE(got) << "side " << side;
    EXPECT_EQ((*got)["sizes"], sizes);
    EXPECT_TRUE((*got)["intact"].get<bool>());
    EXPECT_TRUE((*got)["inOrder"].get<bool>());
  }
}

// Both sides leave cleanly: under the sanitizers a leak or error in either
// process shows in its exit status.
void quit(PeerPair& pair) {
  for (int side = 0; side < 2; ++side) {
    pair.command(side, {{"cmd", "quit"}});
    EXPECT_EQ(pair.wait_exit(side), 0) << pair.stderr_text(side);
  }
}

TEST(PeerLinkProcesses, TextsOfEverySizeArriveWholeOnceAndInOrderBothWays) {
  PeerPair pair({test::link_peer_path(), {"--loopback"}}, {test::link_peer_path(), {"--loopback"}});
  ASSERT_TRUE(pair.ready());
  ASSERT_TRUE(pair.open()) << pair.stderr_text(0) << pair.stderr_text(1);
  exchange(pair, kEverySize);
  quit(pair);
}

TEST(PeerLinkProcesses, SignalingRelayedByADiscoveryServer) {
  test::DiscoveryServerProcess server({"--map-interval-ms", "50"});
  ASSERT_FALSE(server.url().empty());
  const PeerCommand peer{test::link_peer_path(), {"--loopback", "--discovery", server.url()}, true};
  PeerPair pair(peer, peer);
  ASSERT_TRUE(pair.ready()) << pair.stderr_text(0) << pair.stderr_text(1);
  EXPECT_NE(pair.id_of(0), pair.id_of(1));
  ASSERT_TRUE(pair.open()) << pair.stderr_text(0) << pair.stderr_text(1);
  exchange(pair, kEverySize);
  quit(pair);
}

bool offer_with(const Json& event, const std::string& line) {
  if (event.value("ev", "") != "signal" || event["payload"].value("type", "") != "offer") return false;
  return event["payload"].value("sdp", "").find(line) != std::string::npos;
}

TEST(PeerLinkProcesses, AudioTrackJoinsAndLeavesAnOpenLinkByRenegotiation) {
  PeerPair pair({test::link_peer_path(), {"--loopback"}}, {test::link_peer_path(), {"--loopback"}});
  ASSERT_TRUE(pair.ready());
  ASSERT_TRUE(pair.open()) << pair.stderr_text(0) << pair.stderr_text(1);
  const Json sizes = {1, 87500};

  pair.command(0, {{"cmd", "addTrack"}, {"stream", "call-1"}});
  auto added = pair.wait_done(0, "addTrack");
  ASSERT_TRUE(added && (*added)["ok"].get<bool>()) << pair.stderr_text(0);
  pair.command(0, {{"cmd", "renegotiate"}});
  auto offered = pair.wait_done(0, "renegotiate");
  ASSERT_TRUE(offered && (*offered)["ok"].get<bool>()) << pair.stderr_text(0);
  ASSERT_TRUE(pair.wait_event(0, [](const Json& e) { return offer_with(e, "m=audio"); }));
  auto track = pair.wait_event(1, "track", std::chrono::seconds(15));
  ASSERT_TRUE(track) << pair.stderr_text(0) << pair.stderr_text(1);
  EXPECT_EQ((*track)["kind"], "audio");
  EXPECT_EQ((*track)["streams"], Json({"call-1"}));
  exchange(pair, sizes);

  pair.command(0, {{"cmd", "removeTrack"}, {"sender", (*added)["sender"]}});
  auto removed = pair.wait_done(0, "removeTrack");
  ASSERT_TRUE(removed && (*removed)["ok"].get<bool>());
  pair.command(0, {{"cmd", "renegotiate"}});
  offered = pair.wait_done(0, "renegotiate");
  ASSERT_TRUE(offered && (*offered)["ok"].get<bool>()) << pair.stderr_text(0);
  // The audio section stays, no longer sending.
  EXPECT_TRUE(pair.wait_event(0, [](const Json& e) { return offer_with(e, "a=recvonly"); }));
  exchange(pair, sizes);
  for (int side = 0; side < 2; ++side) {
    pair.command(side, {{"cmd", "state"}});
    auto state = pair.wait_event(side, "state");
    ASSERT_TRUE(state);
    EXPECT_TRUE((*state)["open"].get<bool>()) << "side " << side;
  }
  EXPECT_FALSE(pair.wait_event(0, "close", std::chrono::milliseconds(0)));
  EXPECT_FALSE(pair.wait_event(1, "close", std::chrono::milliseconds(0)));
  quit(pair);
}

TEST(PeerLinkProcesses, PeerKilledWithoutAWordIsNoticedAndItsLinkCloses) {
  PeerPair pair({test::link_peer_path(), {"--loopback", "--deadline-ms", "8000"}},
                {test::link_peer_path(), {"--loopback"}});
  ASSERT_TRUE(pair.ready());
  ASSERT_TRUE(pair.open()) << pair.stderr_text(0) << pair.stderr_text(1);
  expect_killed_peer_noticed(pair, 0);
}

}  // namespace
}  // namespace tessaryn::tools
