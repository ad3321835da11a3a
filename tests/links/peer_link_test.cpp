// PeerLink and ConnectionManager rules on real webrtcbin links inside this
// process: the deadline, quiet and reasoned closes, renegotiation on an open
// link, replacement of dead links, sends that cannot go out, and the glue
// that routes negotiation through a relay.
#include "client/links/peer_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client/links/connection_manager.hpp"
#include "client/links/ice_servers.hpp"
#include "client/links/link_signaling.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/task.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kWait{20000};

const std::string kA = "aaaaaaaa00000000000000000000000000000000000000000000000000000001";
const std::string kB = "bbbbbbbb00000000000000000000000000000000000000000000000000000002";

struct Observed {
  int opens = 0;
  std::vector<std::optional<std::string>> closes;
  std::vector<std::string> messages;

  PeerLink::Handlers handlers() {
    return {.onOpen = [this]() -> Result<void> {
              ++opens;
              return {};
            },
            .onClose = [this](const std::optional<std::string>& r) { closes.push_back(r); },
            .onMessage = [this](std::string t) { messages.push_back(std::move(t)); },
            .onTrack = {}};
  }
};

class PeerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setIceHostAddresses({"127.0.0.1"});
    logger().setSink([this](LogLevel, const std::string& line) { log.push_back(line); });
  }
  void TearDown() override {
    logger().setSink({});
    PeerLink::setConnectionDeadlineForTesting(PeerLink::kConnectionDeadline);
  }

  bool logged(const std::string& line) const { return std::count(log.begin(), log.end(), line) > 0; }

  // Two links wired to each other directly; signals are applied as they come.
  void open_pair() {
    a = PeerLink::create(kB, [this](const SignalPayload& p) { b->handleSignal(p); }, seen_a.handlers());
    b = PeerLink::create(kA, [this](const SignalPayload& p) { a->handleSignal(p); }, seen_b.handlers());
    a->createOffer();
    ASSERT_TRUE(run_until([&] { return a->isOpen() && b->isOpen() && seen_a.opens && seen_b.opens; }, kWait));
  }

  std::vector<std::string> log;
  Observed seen_a, seen_b;
  std::shared_ptr<PeerLink> a, b;
};

TEST_F(PeerLinkTest, UnansweredOfferClosesWithIceTimeoutExactlyOnce) {
  PeerLink::setConnectionDeadlineForTesting(300ms);
  int offers = 0;
  a = PeerLink::create(kB, [&](const SignalPayload& p) { offers += p.type == SignalPayload::Type::Offer; },
                       seen_a.handlers());
  a->createOffer();
  ASSERT_TRUE(run_until([&] { return !seen_a.closes.empty(); }, 5s));
  run_for(800ms);
  EXPECT_EQ(offers, 1);
  ASSERT_EQ(seen_a.closes.size(), 1u);
  EXPECT_EQ(seen_a.closes[0], "ice-timeout");
  EXPECT_EQ(a->closeReason(), "ice-timeout");
  EXPECT_TRUE(logged("[webrtc] ICE timeout for bbbbbbbb... — closing"));
  EXPECT_FALSE(a->isAlive());
}

TEST_F(PeerLinkTest, OpenLinkCarriesTextsAndItsDeadlineDoesNothing) {
  // Long enough for the links to open on a loaded machine or under the
  // sanitizers, short enough to wait out.
  PeerLink::setConnectionDeadlineForTesting(3s);
  open_pair();
  run_for(3s);  // both deadlines have passed
  a->send(R"({"type":"ping","v":1})");
  b->send(R"({"type":"pong","v":1})");
  ASSERT_TRUE(run_until([&] { return seen_a.messages.size() == 1 && seen_b.messages.size() == 1; }, kWait));
  EXPECT_EQ(seen_b.messages[0], R"({"type":"ping","v":1})");
  EXPECT_EQ(seen_a.messages[0], R"({"type":"pong","v":1})");
  EXPECT_TRUE(seen_a.closes.empty());
  EXPECT_TRUE(seen_b.closes.empty());
}

TEST_F(PeerLinkTest, CloseRaisesNothingLocallyAndTheRemoteSeesAPlainClose) {
  open_pair();
  a->close();
  EXPECT_FALSE(a->isOpen());
  EXPECT_FALSE(a->isAlive());
  ASSERT_TRUE(run_until([&] { return !seen_b.closes.empty(); }, kWait));
  run_for(300ms);
  EXPECT_TRUE(seen_a.closes.empty());
  ASSERT_EQ(seen_b.closes.size(), 1u);
  EXPECT_EQ(seen_b.closes[0], std::nullopt);
}

TEST_F(PeerLinkTest, CloseWithReasonReportsTheReasonOnce) {
  open_pair();
  a->closeWithReason("ice-timeout");
  a->closeWithReason("ice-failed");
  run_for(500ms);
  ASSERT_EQ(seen_a.closes.size(), 1u);
  EXPECT_EQ(seen_a.closes[0], "ice-timeout");
}

TEST_F(PeerLinkTest, RenegotiationOfferOnAnOpenLinkIsAnsweredWithoutClosingTheChannel) {
  open_pair();
  int answered = 0;
  a->renegotiate([&](Result<void> r) { answered += r.ok(); });
  ASSERT_TRUE(run_until([&] { return answered == 1; }, kWait));
  run_for(500ms);
  EXPECT_TRUE(a->isOpen());
  EXPECT_TRUE(b->isOpen());
  a->send(R"({"after":"renegotiation"})");
  ASSERT_TRUE(run_until([&] { return seen_b.messages.size() == 1; }, kWait));
  EXPECT_TRUE(seen_a.closes.empty());
  EXPECT_TRUE(seen_b.closes.empty());
  EXPECT_EQ(seen_b.opens, 1);
}

TEST_F(PeerLinkTest, BrokenSignalFailsAndLeavesTheLinkAsItWas) {
  open_pair();
  std::optional<Result<void>> outcome;
  b->handleSignal(SignalPayload::offer("this is not SDP"), [&](Result<void> r) { outcome = r; });
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }, kWait));
  EXPECT_FALSE(outcome->ok());
  EXPECT_TRUE(b->isOpen());
  b->send(R"({"still":"open"})");
  ASSERT_TRUE(run_until([&] { return seen_a.messages.size() == 1; }, kWait));
}

TEST_F(PeerLinkTest, SendWithoutAnOpenChannelLogsTheChannelState) {
  a = PeerLink::create(kB, [](const SignalPayload&) {}, seen_a.handlers());
  a->send("{}");
  EXPECT_TRUE(logged("[webrtc] send failed to bbbbbbbb... — data channel state: null"));
  a->createOffer();  // the channel exists from here on, still connecting
  a->send("{}");
  EXPECT_TRUE(logged("[webrtc] send failed to bbbbbbbb... — data channel state: connecting"));
}

// Each registry's relay hands payloads to the other side as if the server
// had relayed them, naming the sender.
TEST_F(PeerLinkTest, SignalingGlueAnswersRelayedOffersWithTheSendersOwnLink) {
  ConnectionManager left, right;
  std::vector<std::string> targets;
  LinkSignaling* toRight = nullptr;
  LinkSignaling* toLeft = nullptr;
  LinkSignaling leftSignaling(
      left,
      [&](const std::string& to, const SignalPayload& p) {
        targets.push_back(to);
        toRight->onSignal(kA, p);
      },
      [&](const std::string&) { return seen_a.handlers(); });
  LinkSignaling rightSignaling(
      right, [&](const std::string&, const SignalPayload& p) { toLeft->onSignal(kB, p); },
      [&](const std::string&) { return seen_b.handlers(); });
  toRight = &rightSignaling;
  toLeft = &leftSignaling;

  auto link = leftSignaling.connect(kB);
  ASSERT_TRUE(run_until([&] { return seen_a.opens && seen_b.opens; }, kWait));
  EXPECT_EQ(leftSignaling.connect(kB), link);  // a live link is not offered again
  ASSERT_TRUE(right.get(kA));
  EXPECT_EQ(right.getConnectedPeerIds(), std::set<std::string>{kA});
  EXPECT_TRUE(std::all_of(targets.begin(), targets.end(), [](const std::string& t) { return t == kB; }));
  ASSERT_TRUE(right.sendTo(kA, R"({"via":"relay"})"));
  ASSERT_TRUE(run_until([&] { return seen_a.messages.size() == 1; }, kWait));

  rightSignaling.onSignal(kA, SignalPayload::answer("this is not SDP"));
  auto failed = [](const std::string& line) { return line.starts_with("[webrtc] handleSignal failed: "); };
  ASSERT_TRUE(run_until([&] { return std::any_of(log.begin(), log.end(), failed); }, kWait));
  EXPECT_TRUE(right.get(kA)->isOpen());
}

TEST(ConnectionManager, ReplacesDeadLinksKeepsLiveOnesAndSendsOnlyOnOpenOnes) {
  setIceHostAddresses({"127.0.0.1"});
  int changes = 0;
  ConnectionManager links([&] { ++changes; });
  int first_signals = 0, second_signals = 0;
  auto first = links.getOrCreate(kB, [&](const SignalPayload&) { ++first_signals; }, {});
  first->createOffer();
  auto same = links.getOrCreate(kB, [&](const SignalPayload&) { ++second_signals; }, {});
  EXPECT_EQ(same, first);
  ASSERT_TRUE(run_until([&] { return first_signals > 0; }, kWait));
  EXPECT_EQ(second_signals, 0);

  EXPECT_FALSE(links.sendTo(kB, "{}"));  // still connecting
  EXPECT_FALSE(links.sendTo(kA, "{}"));  // no link at all
  EXPECT_TRUE(links.getConnectedPeerIds().empty());

  first->close();
  auto replaced = links.getOrCreate(kB, [](const SignalPayload&) {}, {});
  EXPECT_NE(replaced, first);
  EXPECT_TRUE(replaced->isAlive());
  EXPECT_EQ(links.get(kB), replaced);

  links.deleteLink(kB);
  EXPECT_EQ(links.get(kB), nullptr);
  EXPECT_TRUE(replaced->isAlive());  // forgotten, not closed

  links.getOrCreate(kA, [](const SignalPayload&) {}, {});
  auto kept = links.get(kA);
  links.closeAll();
  EXPECT_EQ(links.get(kA), nullptr);
  EXPECT_FALSE(kept->isAlive());
  links.notifyConnectionsChanged();
  EXPECT_EQ(changes, 1);
}

TEST(ConnectionManager, PeerStaysReconnectingUntilResetAlsoAfterItsRetryRan) {
  ConnectionManager links;
  int ran = 0;
  ASSERT_TRUE(links.retryScheduler().scheduleRetry(kB, [&]() -> Task<void> {
    ++ran;
    co_return;
  }));
  EXPECT_TRUE(links.isReconnecting(kB));
  ASSERT_TRUE(run_until([&] { return ran == 1; }, 3s));
  EXPECT_EQ(links.getReconnectingPeerIds(), std::set<std::string>{kB});
  links.retryScheduler().scheduler().reset(kB);
  EXPECT_FALSE(links.isReconnecting(kB));
  ASSERT_TRUE(links.retryScheduler().scheduleRetry(kA, []() -> Task<void> { co_return; }));
  links.closeAll();
  EXPECT_TRUE(links.getReconnectingPeerIds().empty());
}

TEST(ConnectionManager, ReportsOpenLinksAndSendsOnThem) {
  setIceHostAddresses({"127.0.0.1"});
  ConnectionManager left, right;
  std::vector<std::string> got;
  std::shared_ptr<PeerLink> r;
  auto l = left.getOrCreate(kB, [&](const SignalPayload& p) { r->handleSignal(p); }, {});
  r = right.getOrCreate(kA, [&](const SignalPayload& p) { l->handleSignal(p); },
                        {.onOpen = {},
                         .onClose = {},
                         .onMessage = [&](std::string t) { got.push_back(t); },
                         .onTrack = {}});
  l->createOffer();
  ASSERT_TRUE(run_until([&] { return l->isOpen() && r->isOpen(); }, kWait));
  EXPECT_EQ(left.getConnectedPeerIds(), std::set<std::string>{kB});
  EXPECT_TRUE(left.sendTo(kB, R"({"v":1})"));
  ASSERT_TRUE(run_until([&] { return got.size() == 1; }, kWait));
  EXPECT_EQ(got[0], R"({"v":1})");
}

TEST(IceServers, ReplacingTheListLogsTheCountAndConfiguresLaterLinks) {
  std::vector<std::string> lines;
  logger().setSink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  setIceServers(Json::parse(R"([{"urls":"stun:127.0.0.1:3478"},
      {"urls":["turn:127.0.0.1:3478?transport=udp","turns:127.0.0.1:5349"],"username":"u s","credential":"p@ss"},
      {"urls":42}])"));
  logger().setSink({});
  EXPECT_EQ(lines, std::vector<std::string>{"[webrtc] ICE servers updated: 3 server(s)"});
  const RtcConfig config = currentRtcConfig();
  EXPECT_EQ(config.stun_server, "stun://127.0.0.1:3478");
  EXPECT_EQ(config.turn_servers, (std::vector<std::string>{"turn://u%20s:p%40ss@127.0.0.1:3478?transport=udp",
                                                           "turns://u%20s:p%40ss@127.0.0.1:5349"}));
  setIceServers(Json::array());
  EXPECT_FALSE(currentRtcConfig().stun_server.has_value());
}

}  // namespace
}  // namespace tessaryn::client
