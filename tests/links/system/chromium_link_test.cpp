// A Chromium page (its own RTCPeerConnection, driven headless) on the other
// side of a link: texts up to Chromium's own limit of 262 144 bytes arrive
// whole, once and in order in both directions, whichever side offers, with
// the signaling carried by the driver or relayed by a discovery server on
// which the page registered and proved a WebCrypto Ed25519 key of its own.
// The link peer learns Chromium's limit and refuses, and reports, a text
// above it; it notices a page whose browser was killed.
#include <gtest/gtest.h>

#include "tests/links/killed_peer.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/discovery_server_process.hpp"
#include "tools/link_peer/peer_pair.hpp"

namespace tessaryn::tools {
namespace {

const PeerCommand kLinkPeer{test::link_peer_path(), {"--loopback"}};
const PeerCommand kPage{NODE_EXECUTABLE, {PAGE_PEER_SCRIPT}};

void exchange_every_size(PeerPair& pair) {
  const Json sizes = {1, 65536, 87500, 262144};
  for (int side = 0; side < 2; ++side) {
    pair.command(1 - side, {{"cmd", "expect"}, {"count", sizes.size()}});
    pair.command(side, {{"cmd", "send"}, {"sizes", sizes}});
    auto sent = pair.wait_done(side, "send");
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["results"], Json({true, true, true, true})) << "side " << side;
    auto got = pair.wait_event(1 - side, "received");
    ASSERT_TRUE(got) << "side " << side;
    EXPECT_EQ((*got)["sizes"], sizes);
    EXPECT_TRUE((*got)["intact"].get<bool>());
    EXPECT_TRUE((*got)["inOrder"].get<bool>());
  }
}

void expect_chromium_limit(PeerPair& pair, int linkPeerSide) {
  pair.command(linkPeerSide, {{"cmd", "state"}});
  auto state = pair.wait_event(linkPeerSide, "state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["maxMessageSize"], 262144);
  pair.command(linkPeerSide, {{"cmd", "send"}, {"sizes", {262145}}});
  auto sent = pair.wait_done(linkPeerSide, "send");
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["results"], Json({false}));
}

TEST(ChromiumLink, LinkPeerOffersToAPage) {
  PeerPair pair(kLinkPeer, kPage);
  ASSERT_TRUE(pair.ready()) << pair.stderr_text(1);
  ASSERT_TRUE(pair.open(std::chrono::seconds(30))) << pair.stderr_text(0) << pair.stderr_text(1);
  exchange_every_size(pair);
  expect_chromium_limit(pair, 0);
}

TEST(ChromiumLink, PageOffersToALinkPeer) {
  PeerPair pair(kPage, kLinkPeer);
  ASSERT_TRUE(pair.ready()) << pair.stderr_text(0);
  ASSERT_TRUE(pair.open(std::chrono::seconds(30))) << pair.stderr_text(0) << pair.stderr_text(1);
  exchange_every_size(pair);
  expect_chromium_limit(pair, 1);
}

TEST(ChromiumLink, KilledBrowserIsNoticedAndItsLinkCloses) {
  PeerPair pair({test::link_peer_path(), {"--loopback", "--deadline-ms", "8000"}}, kPage);
  ASSERT_TRUE(pair.ready()) << pair.stderr_text(1);
  ASSERT_TRUE(pair.open(std::chrono::seconds(30))) << pair.stderr_text(0) << pair.stderr_text(1);
  expect_killed_peer_noticed(pair, 0);
}

void open_and_exchange(const PeerCommand& a, const PeerCommand& b) {
  PeerPair pair(a, b);
  ASSERT_TRUE(pair.ready()) << pair.stderr_text(0) << pair.stderr_text(1);
  ASSERT_TRUE(pair.open(std::chrono::seconds(30))) << pair.stderr_text(0) << pair.stderr_text(1);
  exchange_every_size(pair);
}

TEST(ChromiumLink, ThroughDiscoveryServerEitherSideOffers) {
  test::DiscoveryServerProcess server({"--map-interval-ms", "50"});
  ASSERT_FALSE(server.url().empty());
  const PeerCommand linkPeer{test::link_peer_path(), {"--loopback", "--discovery", server.url()}, true};
  const PeerCommand page{NODE_EXECUTABLE, {PAGE_PEER_SCRIPT, "--discovery", server.url()}, true};
  {
    SCOPED_TRACE("link peer offers");
    open_and_exchange(linkPeer, page);
  }
  {
    SCOPED_TRACE("page offers");
    open_and_exchange(page, linkPeer);
  }
}

}  // namespace
}  // namespace tessaryn::tools
