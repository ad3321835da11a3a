// Calls between two real engines on synthetic media devices, driven through
// their bridges: RTP in both directions (the links' packet counters), the
// loudness of the decoded remote audio, mute, camera off, screen sharing
// that adds or replaces the video sender, the pictures the page plays,
// ending and declining, and a microphone that refuses permission.
#include <gtest/gtest.h>

#include <thread>

#include "tests/shell/linked_pair.hpp"
#include "tests/support/raw_tcp.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;

// Loud enough for a 440 Hz tone at half volume, far above Opus's decoded silence.
constexpr double kAudibleDb = -30.0;
// The 40 dB gap to kAudibleDb keeps the two checks apart: a level of -50 counts as neither audible
// nor silent, so a half-faded stream cannot pass for muted.
constexpr double kSilentDb = -70.0;

// What a multipart JPEG response has brought so far: its head, the pictures
// of its complete parts, and whether its chunked body has ended.
struct Pictures {
  std::string head;
  std::vector<std::string> jpegs;
  bool ended = false;
};

// Parses the whole response from its start on each call, so it can be run again and again on a
// growing buffer: a chunk or part that is still incomplete is left out and turns up in a later
// call. The chunks are joined before the parts are sought, because a part may span several chunks.
Pictures pictures_of(const std::string& raw) {
  Pictures out;
  std::size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return out;
  out.head = raw.substr(0, at);
  at += 4;
  std::string body;
  // `at` is the start of a chunk's size line and `line` its end; a size line that is still cut off
  // ends the loop.
  for (std::size_t line = raw.find("\r\n", at); line != std::string::npos; line = raw.find("\r\n", at)) {
    const std::size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
    if (size == 0) {
      out.ended = true;
      break;
    }
    // After the size line come its CRLF, the data and a closing CRLF. For "5\r\nhello\r\n" at
    // offset 0, `line` is 1 and 1 + 2 + 5 + 2 = 10, the full length, so the chunk is taken; with
    // one byte fewer it waits.
    if (line + 2 + size + 2 > raw.size()) break;
    body.append(raw, line + 2, size);
    at = line + 2 + size + 2;
  }
  const std::string length = "Content-Length: ";
  // The search resumes behind each picture, so JPEG bytes that happen to spell the header are not
  // taken for a new part.
  for (std::size_t part = body.find(length); part != std::string::npos; part = body.find(length, part)) {
    const std::size_t start = body.find("\r\n\r\n", part);
    if (start == std::string::npos) break;
    // The slice may hold further headers after the length; stoul stops at the first character that
    // is no digit.
    const std::size_t size = std::stoul(body.substr(part + length.size(), start - part - length.size()));
    if (start + 4 + size > body.size()) break;
    out.jpegs.push_back(body.substr(start + 4, size));
    part = start + 4 + size;
  }
  return out;
}

// The helpers poll the bridge instead of assuming timing, since call state and packet counters
// change while the two engines run on their own.
class Calls : public LinkedPair {
 protected:
  EngineOptions engineOptions(const std::string& name) override {
    EngineOptions options(name);
    options.env["TESSARYN_MEDIA_DEVICES"] = "synthetic";
    return options;
  }

  static Json callOf(EngineProcess& engine) { return engine.bridge().ok("session.state")["activeCall"]; }

  // Waits until the engine's call (or null) satisfies `done`; answers the last one read.
  static Json awaitCall(EngineProcess& engine, const std::function<bool(const Json&)>& done,
                        std::chrono::milliseconds timeout = 30s) {
    // After a timeout the call is read afresh, so the answer need not satisfy `done`: callers
    // check it again, and a failed check can print the state the engine was really in.
    auto found = engine.bridge().poll(
        "session.state", Json::object(), [&](const Json& state) { return done(state["activeCall"]); },
        timeout);
    return found ? (*found)["activeCall"] : callOf(engine);
  }
  // The object check comes first because the call is null when there is none.
  static bool inState(const Json& call, const char* state) {
    return call.is_object() && call["state"] == state;
  }

  static Json stats(EngineProcess& engine, EngineProcess& peer) {
    return engine.bridge().ok("call.stats", {{"peerId", peer.peerId()}});
  }
  // Waits until `engine`'s counters with `peer` satisfy `done`.
  static bool awaitStats(EngineProcess& engine, EngineProcess& peer,
                         const std::function<bool(const Json&)>& done,
                         std::chrono::milliseconds timeout = 30s) {
    return engine.bridge().poll("call.stats", {{"peerId", peer.peerId()}}, done, timeout).has_value();
  }
  // The counter grows by at least `by` from now on.
  static bool grows(EngineProcess& engine, EngineProcess& peer, const char* counter, std::uint64_t by = 20) {
    // The baseline is read here, so earlier traffic does not count: with 150 packets already seen
    // and the default `by`, the counter has to reach 170.
    const std::uint64_t from = stats(engine, peer)[counter].get<std::uint64_t>();
    return awaitStats(engine, peer,
                      [&](const Json& s) { return s[counter].get<std::uint64_t>() >= from + by; });
  }
  // The counter stays put across two reads half a second apart (bounded tries).
  static bool settles(EngineProcess& engine, EngineProcess& peer, const char* counter) {
    std::uint64_t last = stats(engine, peer)[counter].get<std::uint64_t>();
    // Packets still in flight may move the counter after a stop, hence the retries: 20 waits of
    // 500 ms give it about ten seconds to come to rest.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(500ms);
      const std::uint64_t now = stats(engine, peer)[counter].get<std::uint64_t>();
      if (now == last) return true;
      last = now;
    }
    return false;
  }

  // alice calls bob, bob accepts; both active.
  void connect(const char* mediaType) { connect(*alice, *bob, mediaType); }
  // A failed ASSERT leaves only this function, not the test that called it; a caller that must not
  // go on wraps the call in ASSERT_NO_FATAL_FAILURE.
  static void connect(EngineProcess& caller, EngineProcess& callee, const char* mediaType) {
    caller.bridge().ok("call.start", {{"peerId", callee.peerId()}, {"mediaType", mediaType}});
    // The callee can accept only once the call has reached it, so its ringing is awaited before
    // call.accept.
    const Json ringing = awaitCall(callee, [](const Json& c) { return inState(c, "ringing"); });
    ASSERT_TRUE(inState(ringing, "ringing")) << ringing;
    EXPECT_EQ(ringing["direction"], "incoming");
    EXPECT_EQ(ringing["mediaType"], mediaType);
    EXPECT_EQ(ringing["peerId"], caller.peerId());
    EXPECT_EQ(callOf(caller)["direction"], "outgoing");
    callee.bridge().ok("call.accept", {{"peerId", caller.peerId()}});
    // Each side reports the call active in its own time, so both are awaited before media is
    // measured.
    for (EngineProcess* side : {&caller, &callee}) {
      const Json active = awaitCall(*side, [](const Json& c) { return inState(c, "active"); });
      ASSERT_TRUE(inState(active, "active")) << active;
      EXPECT_TRUE(active["startedAt"].is_number());
    }
  }

  // Shows that ending a call leaves the link itself usable. The text must be the last one in bob's
  // conversation, so nothing may be sent after it.
  void expectChatStillFlows() {
    sendAll(*alice, *bob, {"after the call"});
    const Json seen = awaitConversation(
        *bob, *alice, [](const Json& c) { return !c.empty() && c.back()["text"] == "after the call"; });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["text"], "after the call");
  }
};

TEST_F(Calls, AnAudioCallCarriesSoundBothWaysMuteSilencesItAndEndingCleansBothSides) {
  connect("audio");
  // The same checks run from each end, as sound could flow one way and not the other.
  for (auto [self, other] : {std::pair{alice, bob}, std::pair{bob, alice}}) {
    SCOPED_TRACE(self->options().username);
    EXPECT_TRUE(grows(*self, *other, "audioPacketsSent"));
    EXPECT_TRUE(grows(*self, *other, "audioPacketsReceived"));
    // The level is tested for being a number first, because get<double>() throws on null.
    EXPECT_TRUE(awaitStats(*self, *other, [](const Json& s) {
      return s["remoteAudioLevel"].is_number() && s["remoteAudioLevel"].get<double>() > kAudibleDb;
    })) << stats(*self, *other);
    EXPECT_EQ(stats(*self, *other)["videoPacketsReceived"], 0);
  }
  EXPECT_EQ(callOf(*bob)["remoteStream"]["kinds"], Json::array({"audio"}));

  // Muted, alice goes on sending, but silence.
  alice->bridge().ok("call.toggleMute");
  EXPECT_EQ(callOf(*alice)["isMuted"], true);
  EXPECT_TRUE(awaitStats(*bob, *alice, [](const Json& s) {
    return s["remoteAudioLevel"].get<double>() < kSilentDb;
  })) << stats(*bob, *alice);
  // Packets must keep arriving, or the silence measured above could simply be a stream that
  // stopped.
  EXPECT_TRUE(grows(*bob, *alice, "audioPacketsReceived"));
  EXPECT_GT(stats(*alice, *bob)["remoteAudioLevel"].get<double>(), kAudibleDb);  // bob still heard
  alice->bridge().ok("call.toggleMute");
  EXPECT_TRUE(awaitStats(*bob, *alice,
                         [](const Json& s) { return s["remoteAudioLevel"].get<double>() > kAudibleDb; }));

  bob->bridge().ok("call.end");
  for (EngineProcess* side : {alice, bob})
    EXPECT_TRUE(awaitCall(*side, [](const Json& c) { return c.is_null(); }).is_null());
  // The counters belong to the link and can still be read once the call is gone; they must stop
  // growing, which shows that no sender was left running.
  EXPECT_TRUE(settles(*alice, *bob, "audioPacketsSent"));
  EXPECT_TRUE(settles(*bob, *alice, "audioPacketsSent"));
  expectChatStillFlows();
}

TEST_F(Calls, AVideoCallCarriesPicturesAndTheCameraAndScreenShareSwitchTheVideoSender) {
  connect("video");
  for (auto [self, other] : {std::pair{alice, bob}, std::pair{bob, alice}}) {
    SCOPED_TRACE(self->options().username);
    EXPECT_TRUE(grows(*self, *other, "videoPacketsReceived"));
    EXPECT_TRUE(grows(*self, *other, "videoFramesDecoded", 5));
    EXPECT_TRUE(grows(*self, *other, "audioPacketsReceived"));
  }

  // Camera off: bob's video stops reaching alice; audio goes on. Camera on
  // again: its pictures reach alice, on the sender it had, twice over.
  const Json sections = stats(*bob, *alice)["mediaSections"];
  // The second round turns the camera off and on with a sender that has already been through it
  // once.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("camera off and on, round " + std::to_string(round));
    bob->bridge().ok("call.toggleCamera");
    EXPECT_EQ(callOf(*bob)["isVideoOff"], true);
    EXPECT_TRUE(settles(*alice, *bob, "videoPacketsReceived"));
    EXPECT_TRUE(grows(*alice, *bob, "audioPacketsReceived"));
    bob->bridge().ok("call.toggleCamera");
    EXPECT_EQ(callOf(*bob)["isVideoOff"], false);
    // Decoded frames are counted, not packets: packets could arrive and still give no picture.
    EXPECT_TRUE(grows(*alice, *bob, "videoFramesDecoded", 5)) << stats(*alice, *bob);
    EXPECT_EQ(stats(*bob, *alice)["mediaSections"], sections) << "turning the camera on added a section";
  }
  // The two rounds left the camera on, so this fifth toggle leaves it off while alice shares her
  // screen.
  bob->bridge().ok("call.toggleCamera");
  EXPECT_TRUE(settles(*alice, *bob, "videoPacketsReceived"));

  // Sharing in a video call replaces the camera on its sender, and bob learns of it.
  alice->bridge().ok("call.toggleScreenShare");
  EXPECT_EQ(callOf(*alice)["isScreenSharing"], true);
  // Alice's own flag is read at once, but bob's has to cross the link and is therefore polled.
  EXPECT_TRUE(awaitCall(*bob,
                        [](const Json& c) {
                          return c.is_object() && c["remoteIsScreenSharing"] == true;
                        })["remoteIsScreenSharing"]
                  .get<bool>());
  alice->bridge().ok("call.toggleScreenShare");
  EXPECT_TRUE(awaitCall(*bob, [](const Json& c) {
                return c.is_object() && c["remoteIsScreenSharing"] == false;
              }).is_object());

  alice->bridge().ok("call.end");
  for (EngineProcess* side : {alice, bob})
    EXPECT_TRUE(awaitCall(*side, [](const Json& c) { return c.is_null(); }).is_null());
  expectChatStillFlows();
}

// The sender's stream goes on across each switch, twice over: a new
// stream on the same SSRC would be dropped by the receiver.
TEST_F(Calls, PicturesGoOnWhileTheScreenReplacesTheCameraAndHandsItBack) {
  connect("video");
  // Pictures must flow before the first switch, so that a later standstill can be put down to the
  // switch.
  EXPECT_TRUE(grows(*bob, *alice, "videoFramesDecoded", 5));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    alice->bridge().ok("call.toggleScreenShare");
    // The baseline is taken after the toggle has returned, so five further frames have to be
    // decoded at bob's end.
    EXPECT_TRUE(grows(*bob, *alice, "videoFramesDecoded", 5));
    alice->bridge().ok("call.toggleScreenShare");
    EXPECT_TRUE(grows(*bob, *alice, "videoFramesDecoded", 5));  // the camera is back
  }
}

// Each call on the link takes up the media sections the calls before it
// left, so none of them waits on sections that no longer carry anything.
TEST_F(Calls, CallsInARowOnOneLinkEachCarryMediaBothWays) {
  struct Round {
    EngineProcess* caller;
    EngineProcess* callee;
    const char* mediaType;
  };
  // The caller changes between the audio calls, so each side reuses sections the other side's call
  // left; the video call comes last because it needs one section more.
  for (const Round& round :
       {Round{alice, bob, "audio"}, Round{bob, alice, "audio"}, Round{alice, bob, "video"}}) {
    SCOPED_TRACE(std::string(round.mediaType) + " call from " + round.caller->options().username);
    ASSERT_NO_FATAL_FAILURE(connect(*round.caller, *round.callee, round.mediaType));
    const bool video = std::string(round.mediaType) == "video";
    for (auto [self, other] :
         {std::pair{round.caller, round.callee}, std::pair{round.callee, round.caller}}) {
      SCOPED_TRACE(self->options().username);
      std::vector<const char*> counters{"audioPacketsSent", "audioPacketsReceived"};
      if (video) counters.insert(counters.end(), {"videoPacketsSent", "videoPacketsReceived"});
      for (const char* counter : counters) EXPECT_TRUE(grows(*self, *other, counter)) << counter;
      EXPECT_EQ(callOf(*self)["remoteStream"]["kinds"].size(), video ? 2u : 1u) << callOf(*self);
      // the data section and one per kind of media, however many calls came before
      EXPECT_EQ(stats(*self, *other)["mediaSections"], video ? 3 : 2) << stats(*self, *other);
    }
    // The next round can start only when both sides have let go of this call, hence the ASSERT on
    // the wait that follows.
    round.callee->bridge().ok("call.end");
    for (EngineProcess* side : {alice, bob})
      ASSERT_TRUE(awaitCall(*side, [](const Json& c) { return c.is_null(); }).is_null());
  }
  expectChatStillFlows();
}

TEST_F(Calls, ThePagePlaysTheCallsPicturesFromTheBridgeUntilTheCallEnds) {
  const std::string& url = alice->bridgeUrl();
  const std::uint16_t port = port_of(url.substr(0, url.find('/', 5)));
  // Takes everything after "token=", which requires the token to be the last parameter of the
  // address.
  const std::string token = url.substr(url.find("token=") + 6);
  auto request = [&](const std::string& query) {
    return "GET /call-video?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  };
  const std::string peer = "peer=" + bob->peerId();
  // No call exists yet, so a valid token gets 404, while the same request without one gets 401:
  // the token is judged before the call is looked up.
  EXPECT_TRUE(http_head(port, request(peer + "&side=remote&token=" + token)).starts_with("HTTP/1.1 404"));
  EXPECT_TRUE(http_head(port, request(peer + "&side=remote")).starts_with("HTTP/1.1 401"));
  connect("video");
  EXPECT_TRUE(http_head(port, request(peer + "&side=sideways&token=" + token)).starts_with("HTTP/1.1 400"));
  // Alice is not the peer of her own call, so her id finds no pictures even while the call is
  // active.
  EXPECT_TRUE(http_head(port, request("peer=" + alice->peerId() + "&side=remote&token=" + token))
                  .starts_with("HTTP/1.1 404"));

  // Keeps the connection open beyond the loop, together with the bytes read so far, so that the
  // same response can be followed to its end.
  struct Stream {
    std::unique_ptr<RawTcp> tcp;
    std::string raw;
  };
  std::vector<Stream> streams;
  for (const char* side : {"local", "remote"}) {
    SCOPED_TRACE(side);
    Stream stream{std::make_unique<RawTcp>(port), ""};
    ASSERT_TRUE(stream.tcp->send(request(peer + "&side=" + side + "&token=" + token)));
    EXPECT_TRUE(stream.tcp->readUntil(
        stream.raw, [](const std::string& raw) { return pictures_of(raw).jpegs.size() >= 4; }, 30s));
    const Pictures seen = pictures_of(stream.raw);
    EXPECT_TRUE(seen.head.starts_with("HTTP/1.1 200")) << seen.head;
    EXPECT_NE(seen.head.find("multipart/x-mixed-replace; boundary=tessaryn-frame"), std::string::npos)
        << seen.head;
    EXPECT_NE(seen.head.find("no-store"), std::string::npos) << seen.head;
    ASSERT_GE(seen.jpegs.size(), 4u);
    // FF D8 is the marker that opens a JPEG image.
    for (const std::string& jpeg : seen.jpegs) EXPECT_TRUE(jpeg.starts_with("\xFF\xD8")) << "not a JPEG";
    EXPECT_NE(seen.jpegs.front(), seen.jpegs.back()) << "the pattern moves";
    streams.push_back(std::move(stream));
  }

  // Both responses must finish with the zero-size chunk that sets `ended`; a connection that
  // merely dropped would not satisfy the wait.
  bob->bridge().ok("call.end");
  for (Stream& stream : streams)
    EXPECT_TRUE(stream.tcp->readUntil(
        stream.raw, [](const std::string& raw) { return pictures_of(raw).ended; }, 15s));
}

TEST_F(Calls, ScreenSharingInAnAudioCallAddsAVideoSenderAndStoppingEmptiesIt) {
  connect("audio");
  EXPECT_TRUE(grows(*bob, *alice, "audioPacketsReceived"));
  // No video has arrived so far, so the frames decoded below can come only from the screen share.
  EXPECT_EQ(stats(*bob, *alice)["videoPacketsReceived"], 0);

  alice->bridge().ok("call.toggleScreenShare");
  EXPECT_TRUE(grows(*bob, *alice, "videoFramesDecoded", 5));
  EXPECT_EQ(callOf(*bob)["remoteIsScreenSharing"], true);

  alice->bridge().ok("call.toggleScreenShare");
  // Stopping the share must end the video alone: the audio and the call are checked right after
  // it.
  EXPECT_TRUE(settles(*bob, *alice, "videoPacketsReceived"));
  EXPECT_TRUE(grows(*bob, *alice, "audioPacketsReceived"));
  EXPECT_EQ(callOf(*alice)["state"], "active");
}

TEST_F(Calls, DecliningEndsTheRingingOnBothSidesAndARefusedMicrophoneGivesNoCall) {
  alice->bridge().ok("call.start", {{"peerId", bob->peerId()}, {"mediaType", "video"}});
  ASSERT_TRUE(inState(awaitCall(*bob, [](const Json& c) { return inState(c, "ringing"); }), "ringing"));
  bob->bridge().ok("call.reject", {{"peerId", alice->peerId()}});
  for (EngineProcess* side : {alice, bob})
    EXPECT_TRUE(awaitCall(*side, [](const Json& c) { return c.is_null(); }).is_null());

  alice->bridge().ok("call.setAudioDeviceId", {{"which", "input"}, {"deviceId", "synthetic-denied"}});
  // call.start itself answers without an error; the refusal shows in the session state, as a null
  // call and a callError.
  alice->bridge().ok("call.start", {{"peerId", bob->peerId()}, {"mediaType", "audio"}});
  const Json state = alice->bridge().ok("session.state");
  EXPECT_TRUE(state["activeCall"].is_null());
  EXPECT_EQ(state["callError"], "Microphone/camera permission denied");
  // The error goes away by itself, and bob never rang.
  EXPECT_TRUE(alice->bridge().poll(
      "session.state", Json::object(), [](const Json& s) { return s["callError"].is_null(); }, 20s));
  expectChatStillFlows();
  // Checked after the chat message has crossed, which gave a stray call signal time to reach bob.
  EXPECT_TRUE(callOf(*bob).is_null());
  EXPECT_NE(alice->log().find("failed to start call: NotAllowedError"), std::string::npos);
}

}  // namespace
}  // namespace tessaryn::test
