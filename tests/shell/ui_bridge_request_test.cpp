// The UI bridge reads every frame with the JSON nesting cap: a request nested
// too deeply is answered with an error (id null) and the application goes on
// answering, on the same connection and on others.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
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
    raw.send_text(frame);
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
  const std::uint16_t port = port_of(engine.bridgeUrl().substr(0, engine.bridgeUrl().find('/', 5)));
  const std::string page_request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::size_t open_now = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(engine.pid()) + "/fd")) {
    (void)entry;
    ++open_now;
  }
  const rlimit low{open_now + 16, open_now + 16};
  ASSERT_EQ(prlimit(engine.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<RawTcp>> hogs;
  for (int i = 0; i < 24; ++i) hogs.push_back(std::make_unique<RawTcp>(port, "127.0.0.1", 500ms));
  RawTcp waiting(port);
  ASSERT_TRUE(waiting.send(page_request));
  EXPECT_EQ(waiting.read_head(1500ms), "") << "the descriptors did not run out";

  hogs.clear();
  EXPECT_TRUE(waiting.read_head(5s).starts_with("HTTP/1.1 ")) << engine.log();
  WsTestClient page(engine.bridgeUrl());
  EXPECT_TRUE(page.connected());
  EXPECT_EQ(engine.bridge().ok("has_identity"), true);
}

}  // namespace
}  // namespace tessaryn::test
