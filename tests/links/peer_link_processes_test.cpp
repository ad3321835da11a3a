// Two separate processes open a link and exchange texts of every size the
// peer protocol allows, in both directions, each arriving whole, once and
// in order: once with the signaling carried through the driver's pipes, and
// once relayed by a real discovery server on which each process registered
// and proved its own identity.
#include <gtest/gtest.h>

#include "tests/support/discovery_server_process.hpp"
#include "tools/link_peer/peer_pair.hpp"

namespace tessaryn::tools {
namespace {

void exchange_every_size(PeerPair& pair) {
  const Json sizes = {1, 65536, 87500, 262144, 524288};
  for (int side = 0; side < 2; ++side) {
    pair.command(1 - side, {{"cmd", "expect"}, {"count", sizes.size()}});
    pair.command(side, {{"cmd", "send"}, {"sizes", sizes}});
    auto sent = pair.wait_done(side, "send");
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["results"], Json({true, true, true, true, true}));
  }
  for (int side = 0; side < 2; ++side) {
    auto got = pair.wait_event(1 - side, "received");
    ASSERT_TRUE(got) << "side " << side;
    EXPECT_EQ((*got)["sizes"], sizes);
    EXPECT_TRUE((*got)["intact"].get<bool>());
    EXPECT_TRUE((*got)["inOrder"].get<bool>());
  }
  pair.command(0, {{"cmd", "quit"}});
  pair.command(1, {{"cmd", "quit"}});
}

TEST(PeerLinkProcesses, TextsOfEverySizeArriveWholeOnceAndInOrderBothWays) {
  PeerPair pair({TESSARYN_LINK_PEER_PATH, {"--loopback"}}, {TESSARYN_LINK_PEER_PATH, {"--loopback"}});
  ASSERT_TRUE(pair.ready());
  ASSERT_TRUE(pair.open()) << pair.stderr_text(0) << pair.stderr_text(1);
  exchange_every_size(pair);
}

TEST(PeerLinkProcesses, SignalingRelayedByADiscoveryServer) {
  test::DiscoveryServerProcess server({"--map-interval-ms", "50"});
  ASSERT_FALSE(server.url().empty());
  const PeerCommand peer{TESSARYN_LINK_PEER_PATH, {"--loopback", "--discovery", server.url()}, true};
  PeerPair pair(peer, peer);
  ASSERT_TRUE(pair.ready()) << pair.stderr_text(0) << pair.stderr_text(1);
  EXPECT_NE(pair.id_of(0), pair.id_of(1));
  ASSERT_TRUE(pair.open()) << pair.stderr_text(0) << pair.stderr_text(1);
  exchange_every_size(pair);
}

}  // namespace
}  // namespace tessaryn::tools
