// What a link peer must show when the process on the other side of its open
// link is killed without a word: ICE fails within seconds, the link stops
// counting as open (the registry says so, and sends are refused), restarts
// ICE once into silence and closes when that restart's deadline passes.
// The surviving side runs with a short deadline ("--deadline-ms").
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tools/link_peer/peer_pair.hpp"

namespace tessaryn::tools {

inline void expect_killed_peer_noticed(PeerPair& pair, int survivor) {
  const int victim = 1 - survivor;
  const std::string victim8 = pair.id_of(victim).substr(0, 8) + "...";
  pair.kill(victim);

  auto first = pair.wait_event(
      survivor,
      [](const Json& e) {
        const auto ev = e.value("ev", "");
        return ev == "close" || (ev == "connections" && e["connected"].empty());
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(first) << pair.stderr_text(survivor);
  EXPECT_EQ((*first)["ev"], "connections");
  pair.command(survivor, {{"cmd", "send"}, {"sizes", {100}}});
  auto refused = pair.wait_done(survivor, "send");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["results"], Json({false}));

  auto closed = pair.wait_event(survivor, "close", std::chrono::seconds(60));
  ASSERT_TRUE(closed) << pair.stderr_text(survivor);
  EXPECT_EQ((*closed)["reason"], "ice-timeout");
  const std::string log = pair.stderr_text(survivor);
  EXPECT_NE(log.find("[webrtc] ICE restart attempt 1/2 for " + victim8), std::string::npos) << log;
  EXPECT_NE(log.find("[webrtc] ICE timeout for " + victim8 + " — closing"), std::string::npos) << log;
  pair.command(survivor, {{"cmd", "state"}});
  auto state = pair.wait_event(survivor, "state");
  ASSERT_TRUE(state);
  EXPECT_FALSE((*state)["open"].get<bool>());
  EXPECT_FALSE((*state)["alive"].get<bool>());
  pair.command(survivor, {{"cmd", "quit"}});
  EXPECT_EQ(pair.wait_exit(survivor), 0) << pair.stderr_text(survivor);
}

}  // namespace tessaryn::tools
