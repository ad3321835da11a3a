// PeerLink and ConnectionManager rules on real webrtcbin links inside this
// process: the deadline, quiet and reasoned closes, renegotiation on an open
// link, replacement of dead links, sends that cannot go out or that the
// remote's size limit refuses, waits on the send queue that end when it has
// drained, when the link closes or when their time is up, an open handler
// that outlives its link, and the glue that routes negotiation through a
// relay and creates links only for offers and dials.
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
#include "client/runtime/timer.hpp"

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
    return {.onOpen =
                [this] {
                  ++opens;
                  return PeerLink::opened();
                },
            .onClose = [this](PeerLink&, const std::optional<std::string>& r) { closes.push_back(r); },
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
  void openPair() {
    a = PeerLink::create(
        kB, [this](const SignalPayload& p) { b->handleSignal(p); }, seen_a.handlers());
    b = PeerLink::create(
        kA, [this](const SignalPayload& p) { a->handleSignal(p); }, seen_b.handlers());
    a->createOffer();
    ASSERT_TRUE(run_until([&] { return a->isOpen() && b->isOpen() && seen_a.opens && seen_b.opens; }, kWait));
  }

  std::vector<std::string> log;
  Observed seen_a, seen_b;
  std::shared_ptr<PeerLink> a, b;
};

TEST_F(PeerLinkTest, UnansweredOfferClosesWithIceTimeoutExactlyOnce) {
  // The deadline runs from the link's birth; room for the offer to go out
  // first on a loaded machine.
  PeerLink::setConnectionDeadlineForTesting(1500ms);
  int offers = 0;
  a = PeerLink::create(
      kB, [&](const SignalPayload& p) { offers += p.type == SignalPayload::Type::Offer; }, seen_a.handlers());
  a->createOffer();
  ASSERT_TRUE(run_until([&] { return !seen_a.closes.empty(); }, 10s));
  run_for(800ms);
  EXPECT_EQ(offers, 1);
  ASSERT_EQ(seen_a.closes.size(), 1u);
  EXPECT_EQ(seen_a.closes[0], "ice-timeout");
  EXPECT_EQ(a->closeReason(), "ice-timeout");
  EXPECT_TRUE(logged("[webrtc] ICE timeout for bbbbbbbb... — closing"));
  EXPECT_FALSE(a->isAlive());
}

TEST_F(PeerLinkTest, LinkThatNeverNegotiatesClosesWithIceTimeout) {
  PeerLink::setConnectionDeadlineForTesting(300ms);
  a = PeerLink::create(
      kB, [](const SignalPayload&) {}, seen_a.handlers());
  ASSERT_TRUE(run_until([&] { return !seen_a.closes.empty(); }, 5s));
  run_for(500ms);
  EXPECT_EQ(seen_a.closes, std::vector<std::optional<std::string>>{"ice-timeout"});
  EXPECT_FALSE(a->isAlive());
}

TEST_F(PeerLinkTest, OpenLinkCarriesTextsAndItsDeadlineDoesNothing) {
  // Long enough for the links to open on a loaded machine or under the
  // sanitizers, short enough to wait out.
  PeerLink::setConnectionDeadlineForTesting(3s);
  openPair();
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
  openPair();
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
  openPair();
  a->closeWithReason("ice-timeout");
  a->closeWithReason("ice-failed");
  run_for(500ms);
  ASSERT_EQ(seen_a.closes.size(), 1u);
  EXPECT_EQ(seen_a.closes[0], "ice-timeout");
}

TEST_F(PeerLinkTest, RenegotiationOfferOnAnOpenLinkIsAnsweredWithoutClosingTheChannel) {
  openPair();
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
  openPair();
  std::optional<Result<void>> outcome;
  b->handleSignal(SignalPayload::offer("this is not SDP"), [&](Result<void> r) { outcome = r; });
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }, kWait));
  EXPECT_FALSE(outcome->ok());
  EXPECT_TRUE(b->isOpen());
  b->send(R"({"still":"open"})");
  ASSERT_TRUE(run_until([&] { return seen_a.messages.size() == 1; }, kWait));
}

TEST_F(PeerLinkTest, SendWithoutAnOpenChannelFailsAndLogsTheChannelState) {
  a = PeerLink::create(
      kB, [](const SignalPayload&) {}, seen_a.handlers());
  EXPECT_FALSE(a->send("{}"));
  EXPECT_TRUE(logged("[webrtc] send failed to bbbbbbbb... — data channel state: null"));
  EXPECT_EQ(a->maxMessageSize(), std::nullopt);
  a->createOffer();  // the channel exists from here on, still connecting
  EXPECT_FALSE(a->send("{}"));
  EXPECT_TRUE(logged("[webrtc] send failed to bbbbbbbb... — data channel state: connecting"));
}

// A text of exactly n bytes.
std::string text_of(std::size_t n) { return R"({"b":")" + std::string(n - 8, 'x') + R"("})"; }

// B learns from A's offer that A takes at most 262 144 bytes, as a Chromium
// peer says; A keeps our own limit.
TEST_F(PeerLinkTest, SendAboveTheRemotesAdvertisedLimitIsRefusedAndReported) {
  auto as_chromium = [](std::string sdp) {
    const std::string ours = "a=max-message-size:1048576";
    if (auto at = sdp.find(ours); at != std::string::npos)
      sdp.replace(at, ours.size(), "a=max-message-size:262144");
    return sdp;
  };
  a = PeerLink::create(
      kB,
      [&](const SignalPayload& p) {
        b->handleSignal(p.type == SignalPayload::Type::Offer ? SignalPayload::offer(as_chromium(p.sdp)) : p);
      },
      seen_a.handlers());
  b = PeerLink::create(
      kA, [this](const SignalPayload& p) { a->handleSignal(p); }, seen_b.handlers());
  a->createOffer();
  ASSERT_TRUE(run_until([&] { return a->isOpen() && b->isOpen(); }, kWait));
  EXPECT_EQ(b->maxMessageSize(), 262144u);
  EXPECT_EQ(a->maxMessageSize(), 1048576u);

  EXPECT_FALSE(b->send(text_of(262145)));
  auto refused = [](const std::string& line) {
    return line.starts_with("[webrtc] send threw for aaaaaaaa...: ");
  };
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), refused));
  EXPECT_TRUE(b->send(text_of(262144)));
  ASSERT_TRUE(run_until([&] { return seen_a.messages.size() == 1; }, kWait));
  EXPECT_EQ(seen_a.messages[0].size(), 262144u);
  EXPECT_TRUE(b->isOpen());
}

// Sends texts of 87 500 bytes until more than `bytes` are queued on the
// link (a bounded number of them); answers how many it sent.
int fill_send_queue(PeerLink& link, std::uint64_t bytes) {
  const std::string text = text_of(87500);
  int sent = 0;
  while (sent < 1000 && link.bufferedAmount() <= bytes && link.send(text)) ++sent;
  return sent;
}

// How one wait on a send queue ended and what was queued when it did.
struct QueueWait {
  std::optional<SendQueueWait> outcome;
  std::uint64_t queued = 0;
};

// Waits, and notes in `resumed`, if given, when it came back.
Task<void> wait_for_queue(std::shared_ptr<PeerLink> link, std::uint64_t bytes,
                          std::optional<std::chrono::milliseconds> within, QueueWait* into,
                          std::vector<const QueueWait*>* resumed = nullptr) {
  into->outcome = co_await link->bufferedBelow(bytes, within);
  into->queued = link->bufferedAmount();
  if (resumed) resumed->push_back(into);
}

TEST_F(PeerLinkTest, WaitsOnTheSendQueueResumeAsItDrainsToEachMarkHighestFirst) {
  openPair();
  const int sent = fill_send_queue(*a, 6u << 20);
  ASSERT_GT(a->bufferedAmount(), 6u << 20);
  const std::vector<std::uint64_t> marks = {4u << 20, 1u << 20, 0};
  std::vector<QueueWait> waits(marks.size());
  std::vector<const QueueWait*> resumed;
  for (std::size_t i = 0; i < marks.size(); ++i)
    spawn(wait_for_queue(a, marks[i], std::nullopt, &waits[i], &resumed));
  ASSERT_TRUE(run_until([&] { return resumed.size() == marks.size(); }, kWait));
  EXPECT_EQ(resumed, (std::vector<const QueueWait*>{&waits[0], &waits[1], &waits[2]}));
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(waits[i].outcome, SendQueueWait::Below) << marks[i];
    EXPECT_LE(waits[i].queued, marks[i]);
  }
  ASSERT_TRUE(run_until([&] { return seen_b.messages.size() == static_cast<std::size_t>(sent); }, kWait));
  EXPECT_TRUE(a->isOpen());
}

TEST_F(PeerLinkTest, AWaitOnTheSendQueueEndsWhenTheLinkClosesAndAtOnceOnAClosedLink) {
  openPair();
  fill_send_queue(*a, 8u << 20);
  QueueWait waiting, afterwards;
  spawn(wait_for_queue(a, 0, std::nullopt, &waiting));
  ASSERT_FALSE(waiting.outcome);  // eight megabytes do not leave within one step
  a->close();
  EXPECT_EQ(waiting.outcome, SendQueueWait::Closed);
  spawn(wait_for_queue(a, 0, std::nullopt, &afterwards));
  EXPECT_EQ(afterwards.outcome, SendQueueWait::Closed);
}

TEST_F(PeerLinkTest, AWaitOnTheSendQueueThatRunsOutOfTimeSaysSoAndTheQueueStillDrains) {
  openPair();
  // Far more than can leave before the brief wait's time is up.
  const int sent = fill_send_queue(*a, 16u << 20);
  QueueWait brief, patient;
  spawn(wait_for_queue(a, 0, 1ms, &brief));
  spawn(wait_for_queue(a, 0, std::nullopt, &patient));
  ASSERT_TRUE(run_until([&] { return brief.outcome && patient.outcome; }, kWait));
  EXPECT_EQ(brief.outcome, SendQueueWait::TimedOut);
  EXPECT_GT(brief.queued, 0u);
  EXPECT_EQ(patient.outcome, SendQueueWait::Below);
  EXPECT_EQ(patient.queued, 0u);
  ASSERT_TRUE(run_until([&] { return seen_b.messages.size() == static_cast<std::size_t>(sent); }, kWait));
}

// An open sequence that is still running when its link closes and is dropped.
struct SlowOpen {
  PeerLink* link = nullptr;
  bool started = false;
  std::optional<bool> sentAfterClose;
};

Task<Result<void>> open_slowly(SlowOpen* probe) {
  probe->started = true;
  co_await sleep(300ms);
  probe->sentAfterClose = probe->link->send("{}");  // the link object is still there, closed
  co_return fail("key exchange failed");
}

TEST_F(PeerLinkTest, OpenTaskOutlivesItsLinkSafelyAndItsFailureIsLogged) {
  SlowOpen probe;
  a = PeerLink::create(
      kB, [this](const SignalPayload& p) { b->handleSignal(p); },
      {.onOpen = [&] { return open_slowly(&probe); }, .onClose = {}, .onMessage = {}, .onTrack = {}});
  probe.link = a.get();
  b = PeerLink::create(
      kA, [this](const SignalPayload& p) { a->handleSignal(p); }, seen_b.handlers());
  a->createOffer();
  ASSERT_TRUE(run_until([&] { return probe.started; }, kWait));
  a->close();
  a.reset();  // only the open task holds the link now
  ASSERT_TRUE(run_until([&] { return probe.sentAfterClose.has_value(); }, kWait));
  EXPECT_FALSE(*probe.sentAfterClose);
  ASSERT_TRUE(run_until([&] { return logged("[webrtc] onOpen error: key exchange failed"); }, kWait));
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

// A lone answer or candidate (a late candidate after our side closed, say)
// must not make a link: it would never negotiate, and a dial would take it
// for a live link to that peer.
TEST_F(PeerLinkTest, OnlyOffersAndDialsCreateLinksAndADialOffersOnALinkThatNeverNegotiated) {
  ConnectionManager links;
  int offers = 0;
  auto count_offers = [&](const SignalPayload& p) { offers += p.type == SignalPayload::Type::Offer; };
  LinkSignaling signaling(
      links, [&](const std::string&, const SignalPayload& p) { count_offers(p); },
      [&](const std::string&) { return seen_a.handlers(); });
  const SignalPayload strays[] = {
      SignalPayload::answer("v=0"),
      SignalPayload::iceCandidate("candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host", "0", 0),
  };
  auto dropped = [&] {
    return std::count_if(log.begin(), log.end(), [](const std::string& line) {
      return line == "[webrtc] dropped answer from bbbbbbbb...: no link" ||
             line == "[webrtc] dropped ice-candidate from bbbbbbbb...: no link";
    });
  };
  auto applied = [&] {
    return std::count_if(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("[webrtc] handleSignal failed");
    });
  };

  for (const auto& stray : strays) signaling.onSignal(kB, stray);
  EXPECT_EQ(links.get(kB), nullptr);
  EXPECT_EQ(dropped(), 2);

  auto idle = links.getOrCreate(kB, count_offers, {});  // in the registry, never negotiated
  for (const auto& stray : strays) signaling.onSignal(kB, stray);
  EXPECT_EQ(dropped(), 4);
  EXPECT_EQ(signaling.connect(kB), idle);
  EXPECT_TRUE(idle->hasNegotiated());
  ASSERT_TRUE(run_until([&] { return offers == 1; }, kWait));
  EXPECT_EQ(signaling.connect(kB), idle);  // negotiating now: not offered again

  idle->close();
  for (const auto& stray : strays) signaling.onSignal(kB, stray);
  EXPECT_EQ(dropped(), 6);
  EXPECT_EQ(links.get(kB), idle);
  auto fresh = signaling.connect(kB);
  EXPECT_NE(fresh, idle);
  ASSERT_TRUE(run_until([&] { return offers == 2; }, kWait));
  run_for(200ms);
  EXPECT_EQ(applied(), 0);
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

TEST(ConnectionManager, CloseHandlerDeletesOnlyItsOwnLinksEntry) {
  setIceHostAddresses({"127.0.0.1"});
  ConnectionManager links;
  std::vector<bool> deleted;
  auto handlers = [&] {
    return PeerLink::Handlers{
        .onOpen = {},
        .onClose = [&](PeerLink& link,
                       const std::optional<std::string>&) { deleted.push_back(links.deleteLink(kB, link)); },
        .onMessage = {},
        .onTrack = {}};
  };
  auto first = links.getOrCreate(
      kB, [](const SignalPayload&) {}, handlers());
  first->closeWithReason("ice-failed");
  EXPECT_EQ(links.get(kB), nullptr);
  auto second = links.getOrCreate(
      kB, [](const SignalPayload&) {}, handlers());
  auto stale = PeerLink::create(
      kB, [](const SignalPayload&) {}, handlers());
  stale->closeWithReason("ice-timeout");
  EXPECT_EQ(deleted, (std::vector<bool>{true, false}));
  EXPECT_EQ(links.get(kB), second);
}

TEST(ConnectionManager, ReportsOpenLinksSendsOnThemAndNotifiesChanges) {
  setIceHostAddresses({"127.0.0.1"});
  int changes = 0;
  ConnectionManager left([&] { ++changes; }), right;
  std::vector<std::string> got;
  std::shared_ptr<PeerLink> r;
  auto l = left.getOrCreate(kB, [&](const SignalPayload& p) { r->handleSignal(p); }, {});
  r = right.getOrCreate(
      kA, [&](const SignalPayload& p) { l->handleSignal(p); },
      {.onOpen = {}, .onClose = {}, .onMessage = [&](std::string t) { got.push_back(t); }, .onTrack = {}});
  l->createOffer();
  ASSERT_TRUE(run_until([&] { return l->isOpen() && r->isOpen() && changes > 0; }, kWait));
  run_for(100ms);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(left.getConnectedPeerIds(), std::set<std::string>{kB});
  EXPECT_EQ(left.maxMessageSize(kB), 1048576u);
  EXPECT_EQ(left.maxMessageSize(kA), std::nullopt);
  EXPECT_TRUE(left.sendTo(kB, R"({"v":1})"));
  ASSERT_TRUE(run_until([&] { return got.size() == 1; }, kWait));
  EXPECT_EQ(got[0], R"({"v":1})");

  right.closeAll();  // the remote side goes: its channel closes here
  ASSERT_TRUE(run_until([&] { return changes == 2; }, kWait));
  EXPECT_TRUE(left.getConnectedPeerIds().empty());
  EXPECT_FALSE(left.sendTo(kB, R"({"v":2})"));
  EXPECT_EQ(left.maxMessageSize(kB), std::nullopt);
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
