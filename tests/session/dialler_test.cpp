// Who dials whom, and crossing offers settled so that exactly one link
// survives: two link registries in this process, their signals relayed to
// each other through the main loop as a discovery server would.
#include "client/session/dialler.hpp"

#include <gtest/gtest.h>

#include "client/links/connection_manager.hpp"
#include "client/links/ice_servers.hpp"
#include "client/links/link_signaling.hpp"
#include "client/runtime/event_loop.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

const std::string kSmall = std::string(64, '1');
const std::string kLarge = std::string(64, '9');

TEST(Dialler, TheSmallerPeerIdOrForOneIdentityTheSmallerDeviceIdDialsFirst) {
  struct Case {
    DialIdentity local, remote;
    bool dials;
  };
  for (const Case& c : {
           Case{{kSmall, "z"}, {kLarge, "a"}, true},
           Case{{kLarge, "a"}, {kSmall, "z"}, false},
           Case{{kSmall, "dev-a"}, {kSmall, "dev-b"}, true},
           Case{{kSmall, "dev-b"}, {kSmall, "dev-a"}, false},
           Case{{kSmall, "dev-a"}, {kSmall, ""}, true},  // a peer that sent no device ID yields
           Case{{kSmall, ""}, {kSmall, "dev-a"}, false},
       }) {
    EXPECT_EQ(dials_first(c.local, c.remote), c.dials) << c.local.deviceId << " vs " << c.remote.deviceId;
  }
}

// One installation: a registry, its signaling and its dialler.
struct Side {
  explicit Side(DialIdentity self) : me(std::move(self)) {}

  void receive(const std::string& from, const SignalPayload& payload) {
    if (away) return;  // the server would answer "peer not online"
    if (payload.type == SignalPayload::Type::Offer) {
      ++offersReceived;
      if (signaling.isStaleRenegotiation(from, payload) || !dialler.admitOffer(from, payload.deviceId))
        return;
    }
    signaling.onSignal(from, payload);
  }

  DialIdentity me;
  Side* other = nullptr;
  std::shared_ptr<int> token = std::make_shared<int>(0);  // relayed signals check it
  int opens = 0;
  int offersSent = 0;
  int offersReceived = 0;
  bool away = false;
  std::int64_t now = 1'000'000;
  std::vector<std::string> texts;
  ConnectionManager links;
  LinkSignaling signaling{links,
                          [this](const std::string&, const SignalPayload& payload) {
                            SignalPayload sent = payload;
                            if (sent.type == SignalPayload::Type::Offer) {
                              sent.deviceId = me.deviceId;
                              ++offersSent;
                            }
                            std::weak_ptr<int> alive = other->token;
                            // Through the wire form, as the server relays it.
                            post_to_main([to = other, alive, from = me.peerId, wire = sent.toJson()] {
                              if (!alive.expired()) to->receive(from, *SignalPayload::fromJson(wire));
                            });
                          },
                          [this](const std::string&) {
                            PeerLink::Handlers handlers;
                            handlers.onOpen = [this] {
                              ++opens;
                              return PeerLink::opened();
                            };
                            handlers.onMessage = [this](std::string text) {
                              texts.push_back(std::move(text));
                            };
                            return handlers;
                          }};
  Dialler dialler{links, signaling, [this] { return std::optional<DialIdentity>(me); },
                  [this] { return now; }};
};

TEST(Dialler, BothSidesDiallingAtOnceLeaveExactlyOneLink) {
  setIceHostAddresses({"127.0.0.1"});
  struct Case {
    DialIdentity a, b;
    int offers;  // sides that dial
  };
  for (const Case& c :
       {Case{{kSmall, "dev-x"}, {kLarge, "dev-y"}, 1}, Case{{kSmall, "dev-a"}, {kSmall, "dev-b"}, 2}}) {
    Side a(c.a), b(c.b);
    a.other = &b;
    b.other = &a;
    const bool aDialled = a.dialler.dialIfDue(c.b.peerId, true);
    const bool bDialled = b.dialler.dialIfDue(c.a.peerId, true);
    EXPECT_TRUE(aDialled);
    EXPECT_EQ(bDialled, c.offers == 2);
    auto bFirst = b.links.get(c.a.peerId);
    ASSERT_TRUE(run_until([&] { return a.opens == 1 && b.opens == 1; }, 20s)) << c.b.deviceId;
    // The winner kept its own link; the loser answers on a fresh one.
    if (c.offers == 2) {
      EXPECT_NE(b.links.get(c.a.peerId), bFirst);
    }
    EXPECT_FALSE(a.dialler.dialIfDue(c.b.peerId, true));  // linked: no second dial
    ASSERT_TRUE(a.links.sendTo(c.b.peerId, R"({"type":"ping"})"));
    ASSERT_TRUE(b.links.sendTo(c.a.peerId, R"({"type":"pong"})"));
    ASSERT_TRUE(run_until([&] { return a.texts.size() == 1 && b.texts.size() == 1; }, 10s));
    EXPECT_EQ(a.opens + b.opens, 2);
    a.links.closeAll();
    b.links.closeAll();
  }
}

// A device dials its twin while the twin is away; the twin comes later and
// dials too. The first offer was lost, so it must not win the crossing.
TEST(Dialler, AnOfferLeftUnansweredPastTheCrossingWindowYields) {
  setIceHostAddresses({"127.0.0.1"});
  Side a({kSmall, "dev-a"}), b({kSmall, "dev-b"});
  a.other = &b;
  b.other = &a;
  b.away = true;
  ASSERT_TRUE(a.dialler.dialIfDue(kSmall, true));
  // a's offer leaves and is lost (making it takes a while on a busy machine)
  ASSERT_TRUE(run_until([&] { return a.offersSent == 1; }, 10s));
  run_for(200ms);
  b.away = false;
  a.now += kOfferCrossingWindow.count();
  ASSERT_TRUE(b.dialler.dialIfDue(kSmall, true));
  ASSERT_TRUE(run_until([&] { return a.opens == 1 && b.opens == 1; }, 20s));
  a.links.closeAll();
  b.links.closeAll();
}

// A run that has ended leaves its peer a link that looks healthy for a while.
// An offer renegotiating that link (an ICE restart) reaches the new run, which
// must not answer it on a fresh link that could never open; the new run's own
// offer replaces the old link.
TEST(Dialler, ARenegotiationFromALinkToAnEndedRunStartsNothingAndTheNewRunsOfferReplacesIt) {
  setIceHostAddresses({"127.0.0.1"});
  Side a({kSmall, "dev-a"}), b({kLarge, "dev-b"});
  a.other = &b;
  b.other = &a;
  ASSERT_TRUE(a.dialler.dialIfDue(kLarge, true));
  ASSERT_TRUE(run_until([&] { return a.opens == 1 && b.opens == 1; }, 20s));

  Side later({kLarge, "dev-b"});  // b started again; the old run stays quiet
  later.other = &a;
  a.other = &later;
  auto old = a.links.get(kLarge);
  old->renegotiate();
  ASSERT_TRUE(run_until([&] { return later.offersReceived == 1; }, 10s));
  run_for(200ms);
  EXPECT_EQ(later.links.get(kSmall), nullptr);

  ASSERT_TRUE(later.dialler.dialInAnyOrder(kSmall, true));
  ASSERT_TRUE(run_until([&] { return a.opens == 2 && later.opens == 1; }, 20s));
  EXPECT_TRUE(old->isClosed());
  ASSERT_TRUE(later.links.sendTo(kSmall, R"({"type":"ping"})"));
  ASSERT_TRUE(run_until([&] { return a.texts.size() == 1; }, 10s));
  a.links.closeAll();
  later.links.closeAll();
  b.links.closeAll();
}

TEST(Dialler, OnlyListedContactsWithoutALinkAreDialled) {
  Side a({kSmall, "dev-a"}), b({kLarge, "dev-b"});
  a.other = &b;
  b.other = &a;
  EXPECT_FALSE(a.dialler.dialIfDue(kLarge, false));  // not in the network map
  EXPECT_FALSE(b.dialler.dialIfDue(kSmall, true));   // the smaller side dials
  EXPECT_TRUE(a.dialler.dialIfDue(kLarge, true));
  EXPECT_FALSE(a.dialler.dialIfDue(kLarge, true));  // negotiating already
  a.links.closeAll();
  b.links.closeAll();
}

}  // namespace
}  // namespace tessaryn::client
