// Two webrtcbin connections in this process, linked directly: the layer under
// PeerLink must open the channel, carry texts up to 524 288 bytes whole in
// both directions, hold bulk senders at the low-water mark and tear down, and
// take media onto the open connection without losing it.
#include "client/links/rtc_peer_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client/calls/media_encoding.hpp"
#include "client/links/rtc_data_channel.hpp"
#include "client/runtime/event_loop.hpp"

namespace tessaryn::client {
namespace {

// Upper bound for most waits in these tests; a wait that runs this long fails its check. The bulk
// transfer sets its own 60 s.
constexpr std::chrono::milliseconds kWait{20000};

// A JSON text of exactly n bytes.
std::string text_of(std::size_t n, char fill = 'x') {
  // The wrapper around the fill takes 8 bytes, so 65536 yields 65528 fill characters. Below 10
  // bytes the text is a run of sevens, still valid JSON as a number, and n - 8 cannot wrap around
  // below zero. The fill character is ignored there, and n = 0 gives an empty string.
  if (n < 10) return std::string(n, '7');
  return R"({"b":")" + std::string(n - 8, fill) + R"("})";
}

// One end of the pair and what its channel has reported so far. The channel pointer is borrowed
// and is never deleted here.
struct Side {
  std::unique_ptr<RtcPeerConnection> pc;
  RtcDataChannel* channel = nullptr;
  bool open = false;
  int closes = 0;
  std::vector<std::string> received;

  // The handlers capture this, so a Side must stay at its address for as long as the channel can
  // fire events.
  void adopt(RtcDataChannel& c) {
    channel = &c;
    c.setEvents({.on_open = [this] { open = true; },
                 .on_close = [this] { ++closes; },
                 .on_error = {},
                 .on_message = [this](std::string t) { received.push_back(std::move(t)); }});
  }
};

class RtcPair : public ::testing::Test {
 protected:
  // Runs the whole offer and answer exchange in process: each description is handed over inside
  // the callback that produced it. A failed ASSERT in a callback leaves only that callback, so the
  // exchange then stalls and the final wait reports it.
  void SetUp() override {
    // With no STUN or TURN server, the two ends can only meet on loopback addresses.
    const RtcConfig config{.stun_server = {}, .turn_servers = {}, .local_addresses = {"127.0.0.1"}};
    a.pc = make(config, b, nullptr);
    // Only b needs a channel handler: a creates the channel itself, while b learns of it from the
    // connection.
    b.pc = make(config, a, [this](RtcDataChannel& c) { b.adopt(c); });
    // The channel has to exist before the offer is made, because the offer describes it to the
    // other side.
    auto channel = a.pc->createDataChannel("data");
    ASSERT_TRUE(channel.ok()) << channel.error();
    a.adopt(**channel);
    a.pc->createLocalOffer(false, [this](Result<std::string> offer) {
      ASSERT_TRUE(offer.ok()) << offer.error();
      b.pc->setRemoteDescription(SdpType::Offer, *offer, [this](Result<void> set) {
        ASSERT_TRUE(set.ok()) << set.error();
        b.pc->createLocalAnswer([this](Result<std::string> answer) {
          ASSERT_TRUE(answer.ok()) << answer.error();
          a.pc->setRemoteDescription(SdpType::Answer, *answer, [](Result<void> r) { ASSERT_TRUE(r.ok()); });
        });
      });
    });
    ASSERT_TRUE(run_until([&] { return a.open && b.open; }, kWait)) << "channel did not open";
  }

  // The other side is captured by reference and its pc is read only when a candidate arrives. This
  // matters for a, which is built while b.pc is still null; negotiation starts after both exist.
  std::unique_ptr<RtcPeerConnection> make(const RtcConfig& config, Side& other,
                                          std::function<void(RtcDataChannel&)> on_channel) {
    auto pc = RtcPeerConnection::create(
        config,
        {.on_ice_candidate = [&other](IceCandidate c) { ASSERT_TRUE(other.pc->addIceCandidate(c).ok()); },
         .on_ice_connection_state = {},
         .on_data_channel = std::move(on_channel),
         .on_track = {},
         .on_error = [](std::string e) { ADD_FAILURE() << e; }});
    EXPECT_TRUE(pc.ok());
    return std::move(*pc);
  }

  Side a, b;
};

TEST_F(RtcPair, TextsOfEverySizeArriveWholeOnceAndInOrderBothWays) {
  const std::vector<std::size_t> sizes = {1, 65536, 87500, 262144, 524288};
  std::vector<std::string> sent;
  // Each size gets its own letter, so 65536 is all 'b' and 87500 all 'c', and a mixed-up text
  // shows in the comparison.
  for (std::size_t i = 0; i < sizes.size(); ++i)
    sent.push_back(text_of(sizes[i], static_cast<char>('a' + i)));
  // Both directions are loaded in turn without waiting, so large texts cross each other on the
  // channel.
  for (const auto& t : sent) {
    ASSERT_TRUE(a.channel->send(t).ok());
    ASSERT_TRUE(b.channel->send(t).ok());
  }
  ASSERT_TRUE(
      run_until([&] { return a.received.size() >= sent.size() && b.received.size() >= sent.size(); }, kWait));
  // The wait above ends at the expected count. This extra time lets a duplicate arrive, which
  // would make the vectors unequal.
  run_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(a.received == sent);
  EXPECT_TRUE(b.received == sent);
  EXPECT_EQ(a.channel->label(), "data");
  EXPECT_EQ(b.channel->label(), "data");
}

TEST_F(RtcPair, BulkSenderIsHeldAtTheLowWaterMark) {
  constexpr int kTexts = 160;
  std::vector<std::string> batch;
  for (int k = 0; k < 8; ++k) batch.push_back(text_of(87500, static_cast<char>('A' + k)));
  int sent = 0;
  std::uint64_t peak = 0;
  // Each run sends one text and then registers itself for the next low signal, so the chain drives
  // itself from the event loop. After text 160 it returns without registering again. It captures
  // locals by reference, so they must outlive the wait below.
  std::function<void()> send_next = [&] {
    if (sent == kTexts) return;
    ASSERT_TRUE(a.channel->send(batch[sent % batch.size()]).ok());
    peak = std::max(peak, a.channel->bufferedAmount());
    ++sent;
    a.channel->whenSendQueueLow(send_next);
  };
  send_next();
  ASSERT_TRUE(run_until([&] { return b.received.size() == kTexts; }, std::chrono::seconds(60)));
  // A text is sent only once the queue is at or below the mark, so the peak can exceed the mark by
  // at most one text of 87500 bytes.
  EXPECT_LE(peak, RtcDataChannel::lowWaterMarkBytes() + 87500);
  // The eight fills repeat in order, so text 9 must be all 'B'; a lost or swapped neighbour breaks
  // the pattern.
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(b.received[i], batch[i % batch.size()]) << i;
}

TEST_F(RtcPair, CloseTearsDownQuietlyAndTheRemoteSeesTheChannelClose) {
  a.pc->close();
  // These checks run before the event loop turns again, so close() must take effect on the local
  // side at once.
  EXPECT_EQ(a.pc->connectionState(), PeerConnectionState::Closed);
  EXPECT_EQ(a.channel->state(), RtcDataChannel::State::Closed);
  EXPECT_FALSE(a.channel->send("{}").ok());
  ASSERT_TRUE(run_until([&] { return b.closes == 1; }, kWait));
  // Leaves time for a second close event at b, or a stray one at a, whose own close must not be
  // reported back to it.
  run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(a.closes, 0);
  EXPECT_EQ(b.closes, 1);
}

}  // namespace
}  // namespace tessaryn::client

namespace tessaryn::client {
namespace {

// The answerer sends media as soon as its answer is set; the offerer learns
// of that media only when the answer reaches it. Packets that come first
// must not stop the offerer's transport, which carries the channel too.
TEST_F(RtcPair, MediaThatArrivesBeforeTheAnswerIsAppliedNeitherStopsTheChannelNorTheLaterMedia) {
  const MediaTrack tone = audio_track("audiotestsrc is-live=true wave=sine");
  ASSERT_TRUE(a.pc->addTrack(tone, {"a"}).ok());
  ASSERT_TRUE(b.pc->addTrack(tone, {"b"}).ok());
  // The answer is kept here instead of being passed on, which holds a in the state before the
  // answer while b already sends.
  std::optional<std::string> answer;
  a.pc->createLocalOffer(false, [&](Result<std::string> offer) {
    ASSERT_TRUE(offer.ok()) << offer.error();
    b.pc->setRemoteDescription(SdpType::Offer, *offer, [&](Result<void> set) {
      ASSERT_TRUE(set.ok()) << set.error();
      b.pc->createLocalAnswer([&](Result<std::string> made) {
        ASSERT_TRUE(made.ok()) << made.error();
        answer = *made;
      });
    });
  });
  ASSERT_TRUE(run_until([&] { return answer && b.pc->mediaStats().audioPacketsSent >= 50; }, kWait))
      << "the answerer never sent its media";
  // The condition is never true, so the full 300 ms pass.
  run_until([] { return false; }, std::chrono::milliseconds(300));  // let the early packets land

  a.pc->setRemoteDescription(SdpType::Answer, *answer,
                             [](Result<void> r) { ASSERT_TRUE(r.ok()) << r.error(); });
  EXPECT_TRUE(run_until([&] { return a.pc->mediaStats().audioPacketsReceived >= 50; }, kWait))
      << "the answerer's sound never reached the offerer";
  EXPECT_TRUE(run_until([&] { return b.pc->mediaStats().audioPacketsReceived >= 50; }, kWait))
      << "the offerer's sound never reached the answerer";
  // Both ends send again over the channel opened in SetUp, which shows it survived the
  // renegotiation and the early packets.
  EXPECT_TRUE(a.channel->send("after the media").ok());
  EXPECT_TRUE(b.channel->send("and back").ok());
  EXPECT_TRUE(run_until([&] { return !a.received.empty() && !b.received.empty(); }, kWait))
      << "the channel stopped";
}

}  // namespace
}  // namespace tessaryn::client
