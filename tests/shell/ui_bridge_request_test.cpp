// The UI bridge reads every frame with the JSON nesting cap: a request nested
// too deeply is answered with an error (id null) and the application goes on
// answering, on the same connection and on others.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/support/engine_process.hpp"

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

}  // namespace
}  // namespace tessaryn::test
