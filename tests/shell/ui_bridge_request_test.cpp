// The UI bridge reads every frame with the JSON nesting cap: a request nested
// too deeply is answered with an error (id null) and the application goes on
// answering, on the same connection and on others. Its listener bounds the
// connections that never finish a request, by count per address and by time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/engine_process.hpp"
#include "tests/support/raw_tcp.hpp"

namespace tessaryn::test {
namespace {

// The next answer on a raw bridge connection; pushed events are skipped.
std::optional<Json> next_answer(WsTestClient& ws) {
  for (int i = 0; i < 100; ++i) {
    auto message = ws.next(10s);
    if (!message || !message->contains("event")) return message;
  }
  return std::nullopt;
}

std::size_t open_descriptors(int pid) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::uint16_t bridge_port(const EngineProcess& engine) {
  return port_of(engine.bridgeUrl().substr(0, engine.bridgeUrl().find('/', 5)));
}

std::string page_request(std::uint16_t port) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The page can still load and open its bridge.
void expect_page_connects(EngineProcess& engine) {
  EXPECT_TRUE(http_head(bridge_port(engine), page_request(bridge_port(engine))).starts_with("HTTP/1.1 "))
      << engine.log();
  WsTestClient page(engine.bridgeUrl());
  ASSERT_TRUE(page.connected()) << engine.log();
  page.send(Json{{"id", 1}, {"call", "has_identity"}});
  auto answer = next_answer(page);
  ASSERT_TRUE(answer) << engine.log();
  EXPECT_EQ(*answer, (Json{{"id", 1}, {"ok", true}, {"result", true}}));
}

TEST(UiBridgeRequests, TooDeepFramesAreAnsweredWithAnErrorAndTheApplicationGoesOn) {
  EngineProcess engine(EngineOptions("nora"));
  ASSERT_TRUE(engine.started());
  WsTestClient raw(engine.bridgeUrl());
  ASSERT_TRUE(raw.connected());

  // A 120 KB frame: deep enough to overflow a recursive copy, small enough
  // for the bridge's frame limit (libsoup's 128 KiB).
  const std::size_t depth = 60000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const std::string frames[] = {
      R"({"id":1,"call":"has_identity","args":)" + nested + "}",
      R"({"id":)" + nested + R"(,"call":"has_identity"})",
  };
  const Json too_deep{{"id", nullptr}, {"ok", false}, {"error", "request nests deeper than 64 levels"}};
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.substr(0, 60));
    raw.sendText(frame);
    auto answer = next_answer(raw);
    ASSERT_TRUE(answer) << engine.log();
    EXPECT_EQ(*answer, too_deep);
  }

  raw.send(Json{{"id", 3}, {"call", "has_identity"}});
  auto answer = next_answer(raw);
  ASSERT_TRUE(answer) << engine.log();
  EXPECT_EQ(*answer, (Json{{"id", 3}, {"ok", true}, {"result", true}}));
  EXPECT_EQ(engine.bridge().ok("has_identity"), true);
  EXPECT_EQ(::kill(engine.pid(), 0), 0) << "the application is still running";
}

// Any local process can open sockets until the engine runs out of
// descriptors; once they are gone the page must be able to connect again.
TEST(UiBridgeRequests, AcceptingResumesAfterTheDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "its memory and descriptor bounds do not hold under AddressSanitizer";
#endif
  EngineProcess engine(EngineOptions("nora"));
  ASSERT_TRUE(engine.started());
  const std::uint16_t port = bridge_port(engine);
  const std::size_t open_now = open_descriptors(engine.pid());
  const rlimit low{open_now + 16, open_now + 16};
  ASSERT_EQ(prlimit(engine.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  // From several addresses, each below its own limit of unfinished requests.
  std::vector<std::unique_ptr<RawTcp>> hogs;
  for (int i = 0; i < 24; ++i) {
    hogs.push_back(std::make_unique<RawTcp>(port, "127.0.1." + std::to_string(1 + i % 4), 500ms));
  }
  RawTcp waiting(port);
  ASSERT_TRUE(waiting.send(page_request(port)));
  EXPECT_EQ(waiting.readHead(1500ms), "") << "the descriptors did not run out";

  hogs.clear();
  EXPECT_TRUE(waiting.readHead(5s).starts_with("HTTP/1.1 ")) << engine.log();
  WsTestClient page(engine.bridgeUrl());
  EXPECT_TRUE(page.connected());
  EXPECT_EQ(engine.bridge().ok("has_identity"), true);
}

// Trickling a byte a second does not keep a request alive past its deadline
// (10 s), and the page is served meanwhile.
TEST(UiBridgeRequests, ASlowLorisIsCutAfterTheDeadline) {
  EngineProcess engine(EngineOptions("nora"));
  ASSERT_TRUE(engine.started());
  const std::uint16_t port = bridge_port(engine);
  RawTcp loris(port);
  ASSERT_TRUE(loris.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"));
  const auto opened = std::chrono::steady_clock::now();
  bool cut = false;
  for (int second = 0; second < 20 && !cut; ++second) {
    cut = !loris.send("X", 100ms) || loris.waitClosed(1s);
    if (second == 2) expect_page_connects(engine);
  }
  EXPECT_TRUE(cut) << "still open after 20 s";
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 9s) << "cut before its deadline";
  expect_page_connects(engine);
}

// Every local process shares the page's address: a pile of idle sockets
// gives up its oldest instead of refusing the page, and holds no more than
// the per-address limit of descriptors.
TEST(UiBridgeRequests, IdleSocketsFromOneAddressDoNotKeepThePageOut) {
  EngineProcess engine(EngineOptions("nora"));
  ASSERT_TRUE(engine.started());
  const std::uint16_t port = bridge_port(engine);
  const std::size_t before = open_descriptors(engine.pid());
  // A few descriptors of the engine's own may come and go meanwhile.
  constexpr std::size_t kLimit = 16, kIdle = 200, kSlack = 4;
  std::vector<std::unique_ptr<RawTcp>> idle;
  for (std::size_t i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<RawTcp>(port));
  // The last one is accepted once the engine has seen them all.
  ASSERT_TRUE(idle.back()->send("G"));
  EXPECT_TRUE(idle.front()->waitClosed(5s)) << "the oldest idle socket is still held";
  std::size_t held = open_descriptors(engine.pid());
  for (int i = 0; i < 50 && held > before + kLimit + kSlack; ++i) {
    std::this_thread::sleep_for(100ms);
    held = open_descriptors(engine.pid());
  }
  EXPECT_LE(held, before + kLimit + kSlack) << "descriptors held for idle sockets";
  expect_page_connects(engine);
  std::size_t still_open = 0;
  for (auto& tcp : idle) still_open += !tcp->waitClosed(0ms);
  EXPECT_LE(still_open, kLimit);
}

}  // namespace
}  // namespace tessaryn::test
