// A Chromium page and a real engine on one link, found through a discovery
// server: the page (Chromium's fake microphone and camera) calls the engine
// and the engine calls the page, with the call messages on the channel and
// the media renegotiated onto the same connection. Sound and pictures flow
// both ways, counted by the engine's link and by the page's RTP statistics,
// and either side's hang-up ends the call on the other. As a bot, the page
// takes the engine's call on a voice connection of its own. The only ICE
// server is Debian's coturn on loopback, standing in for the public STUN
// server a voice connection would otherwise fall back to.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/coturn_process.hpp"
#include "tests/support/engine_network.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;

// The page peer over its stdio line protocol.
class Page {
 public:
  explicit Page(const std::string& discovery)
      : child_(NODE_EXECUTABLE, {PAGE_PEER_SCRIPT, "--discovery", discovery}, {}) {
    if (auto ready = waitEvent("ready", 60s)) peerId_ = (*ready)["peerId"].get<std::string>();
  }
  ~Page() {
    child_.writeLine(R"({"cmd":"quit"})");
    child_.wait(10s);
  }
  const std::string& peerId() const { return peerId_; }
  void command(const Json& cmd) { child_.writeLine(cmd.dump()); }
  // The next event named `ev` (others are passed over); none after the timeout.
  std::optional<Json> waitEvent(const std::string& ev, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto left = timeout; left > 0ms; left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())) {
      auto line = child_.readLine(left);
      if (!line) return std::nullopt;
      Json event = Json::parse(*line, nullptr, false);
      if (event.is_object() && event["ev"] == "error") ADD_FAILURE() << *line;
      if (event.is_object() && event["ev"] == ev) return event;
    }
    return std::nullopt;
  }
  Json media() {
    command({{"cmd", "media"}});
    return waitEvent("media", 10s).value_or(Json::object());
  }
  // Reads the page's media counters until `done` holds for them (bounded).
  bool mediaUntil(const std::function<bool(const Json&)>& done) {
    for (int i = 0; i < 120; ++i) {
      const Json m = media();
      if (!m.empty() && done(m)) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  }
  std::string stderrText() const { return child_.stderrText(); }

 private:
  ChildProcess child_;
  std::string peerId_;
};

class ChromiumCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CoturnProcess::available());
    EngineOptions options("engine");
    options.env["TESSARYN_MEDIA_DEVICES"] = "synthetic";
    engine = &net.add(options);
    ASSERT_TRUE(engine->started());
    ASSERT_TRUE(EngineNetwork::connected(*engine));
    page = std::make_unique<Page>(net.discovery.url());
    ASSERT_FALSE(page->peerId().empty()) << page->stderrText();
    page->command({{"cmd", "offer"}, {"peer", engine->peerId()}});
    ASSERT_TRUE(page->waitEvent("open", 60s)) << page->stderrText();
    // The page's channel may open before the engine counts the link as open.
    const std::string pageId = page->peerId();
    ASSERT_TRUE(engine->bridge().poll(
        "session.state", Json::object(),
        [&pageId](const Json& state) {
          const Json& linked = state["connectedPeerIds"];
          return std::find(linked.begin(), linked.end(), Json(pageId)) != linked.end();
        },
        30s));
    // Only a contact may call: the page asks through the server and the engine accepts.
    page->command({{"cmd", "contactRequest"}, {"peer", engine->peerId()}, {"name", "page"}});
    ASSERT_TRUE(engine->bridge().poll(
        "contacts.list", Json::object(),
        [&pageId](const Json& contacts) {
          return std::any_of(contacts.begin(), contacts.end(),
                             [&](const Json& c) { return c["peerId"] == pageId; });
        },
        30s));
    engine->bridge().ok("session.respondToContactRequest", {{"peerId", pageId}, {"accepted", true}});
  }

  Json stats() { return engine->bridge().ok("call.stats", {{"peerId", page->peerId()}}); }
  Json call() { return engine->bridge().ok("session.state")["activeCall"]; }
  bool callIn(const char* state) {
    return engine->bridge()
        .poll(
            "session.state", Json::object(),
            [state](const Json& s) {
              return state ? s["activeCall"].is_object() && s["activeCall"]["state"] == state
                           : s["activeCall"].is_null();
            },
            30s)
        .has_value();
  }
  // The engine's counter of the page's media grows by `by` from now on.
  bool engineGets(const char* counter, std::uint64_t by) {
    const Json args = {{"peerId", page->peerId()}};
    const std::uint64_t from = engine->bridge().ok("call.stats", args)[counter].get<std::uint64_t>();
    return engine->bridge()
        .poll(
            "call.stats", args, [&](const Json& s) { return s[counter].get<std::uint64_t>() >= from + by; },
            30s)
        .has_value();
  }
  void expectMediaBothWays() {
    EXPECT_TRUE(engineGets("audioPacketsReceived", 50)) << "the page's sound reaches the engine";
    EXPECT_TRUE(engineGets("videoFramesDecoded", 10)) << "the page's pictures reach the engine";
    EXPECT_TRUE(page->mediaUntil([](const Json& m) {
      return m["audioPacketsReceived"].get<int>() >= 50 && m["videoFramesDecoded"].get<int>() >= 10;
    })) << "the engine's sound and pictures reach the page";
  }

  CoturnProcess stun{"chromium-call"};
  EngineNetwork net{
      {"--ice-servers", Json::array({{{"urls", "stun:127.0.0.1:" + std::to_string(stun.port())}}}).dump()}};
  EngineProcess* engine = nullptr;
  std::unique_ptr<Page> page;
};

TEST_F(ChromiumCall, ThePageCallsTheEngineAndHangsUp) {
  page->command({{"cmd", "call"}, {"peer", engine->peerId()}, {"mediaType", "video"}});
  ASSERT_TRUE(callIn("ringing")) << call();
  EXPECT_EQ(call()["direction"], "incoming");
  EXPECT_EQ(call()["peerId"], page->peerId());
  EXPECT_EQ(call()["mediaType"], "video");
  engine->bridge().ok("call.accept", {{"peerId", page->peerId()}});
  auto answer = page->waitEvent("call-answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["accepted"], true);
  ASSERT_TRUE(callIn("active"));
  expectMediaBothWays();
  page->command({{"cmd", "end-call"}});
  EXPECT_TRUE(callIn(nullptr)) << call();
}

TEST_F(ChromiumCall, TheEngineCallsThePageAndHangsUp) {
  engine->bridge().ok("call.start", {{"peerId", page->peerId()}, {"mediaType", "video"}});
  auto offer = page->waitEvent("call-offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["mediaType"], "video");
  ASSERT_TRUE(callIn("active")) << call();
  expectMediaBothWays();
  engine->bridge().ok("call.end");
  EXPECT_TRUE(page->waitEvent("call-end"));
}

TEST_F(ChromiumCall, ABotTakesTheCallsVoiceOnAConnectionOfItsOwnThatEndsWithTheCall) {
  page->command({{"cmd", "bot"}});
  const std::string pageId = page->peerId();
  ASSERT_TRUE(engine->bridge().poll(
      "session.state", Json::object(),
      [&pageId](const Json& state) {
        const Json& bots = state["botPeerIds"];
        return std::find(bots.begin(), bots.end(), Json(pageId)) != bots.end();
      },
      30s))
      << "the page's presence marks it a bot";
  const Json sectionsBefore = stats()["mediaSections"];

  engine->bridge().ok("call.start", {{"peerId", pageId}, {"mediaType", "audio"}});
  ASSERT_TRUE(page->waitEvent("call-offer"));
  ASSERT_TRUE(callIn("active")) << call();
  bool connected = false;
  for (int i = 0; i < 4 && !connected; ++i) {
    const auto state = page->waitEvent("voice-state", 60s);
    if (!state) break;
    connected = (*state)["state"] == "connected";
  }
  ASSERT_TRUE(connected) << "the bot's voice connection did not connect\n" << engine->log();
  EXPECT_TRUE(engineGets("audioPacketsReceived", 50)) << "the bot's sound reaches the engine";
  EXPECT_TRUE(page->mediaUntil([](const Json& m) {
    return m["voice.audioPacketsReceived"].get<int>() >= 50;
  })) << "the engine's sound reaches the bot";
  EXPECT_EQ(stats()["mediaSections"], sectionsBefore) << "the link itself was never renegotiated";
  EXPECT_EQ(page->media()["audioPacketsReceived"], 0) << "no sound travels on the link";
  EXPECT_NE(engine->log().find("bot voice PC created for " + pageId.substr(0, 8) + "..."), std::string::npos);

  engine->bridge().ok("call.end");
  EXPECT_TRUE(page->waitEvent("call-end"));
  EXPECT_TRUE(callIn(nullptr)) << call();
  // The engine closed its voice connection: the bot's received sound stops.
  std::uint64_t heard = page->media()["voice.audioPacketsReceived"].get<std::uint64_t>();
  bool stopped = false;
  for (int i = 0; i < 20 && !stopped; ++i) {
    std::this_thread::sleep_for(500ms);
    const std::uint64_t now = page->media()["voice.audioPacketsReceived"].get<std::uint64_t>();
    stopped = now == heard;
    heard = now;
  }
  EXPECT_TRUE(stopped) << "the bot still hears the engine after the hang-up";
}

}  // namespace
}  // namespace tessaryn::test
