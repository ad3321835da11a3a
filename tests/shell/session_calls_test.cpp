// The session's calls on one engine: arguments are checked with one wording,
// refusals carry the session's text, and nothing answers but
// "no session running" once the identity is reset.
#include <gtest/gtest.h>

#include "tests/support/engine_process.hpp"

namespace tessaryn::test {
namespace {

// A table of calls with their expected error texts runs against a single engine, so a refusal that
// left something behind would show in the reads that follow it. The identity is then reset, and
// the same bridge must answer every listed call with the one text for a missing session.
TEST(SessionCalls, BadArgumentsAndRefusalsAnswerTheirTexts) {
  EngineProcess engine(EngineOptions("frank"));
  ASSERT_TRUE(engine.started());
  BridgeClient& bridge = engine.bridge();
  // As long as a real peer ID, but no contact of this engine, so the refusals concern the other
  // arguments.
  const std::string peer(64, 'b');
  struct Case {
    const char* call;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"session.sendChatMessage",
       {{"text", "hi"}},
       "invalid args `peerId` for `session.sendChatMessage`: expected a string"},
      {"session.sendChatMessage",
       {{"peerId", peer}, {"text", "hi"}, {"replyTo", 7}},
       "invalid args `replyTo` for `session.sendChatMessage`: expected a string or null"},
      {"session.respondToContactRequest",
       {{"peerId", peer}, {"accepted", "yes"}},
       "invalid args `accepted` for `session.respondToContactRequest`: expected a boolean"},
      {"session.createGroup",
       {{"name", "g"}, {"memberPeerIds", {1}}},
       "invalid args `memberPeerIds` for `session.createGroup`: expected an array of strings"},
      {"messages.conversation",
       {{"peerId", peer}, {"limit", 0}},
       "invalid args `limit` for `messages.conversation`: expected an integer of at least 1"},
      {"messages.clearUnread",
       {{"peerId", peer}, {"groupId", "g"}},
       "invalid args `peerId` for `messages.clearUnread`: expected either peerId or groupId"},
      {"session.sendChatMessage",
       {{"peerId", peer}, {"text", std::string(5001, 'x')}},
       "Message body is too long (5001 characters, max 5000)"},
      // Counted in UTF-16 units: 2501 characters outside the basic plane are 5002 units.
      {"session.sendChatMessage",
       {{"peerId", peer},
        {"text",
         [] {
           // 2500 of these would be exactly 5000 units and fit. Counting code points would give
           // 2501 and let this text through; counting UTF-8 bytes would report 10004.
           std::string text;
           for (int i = 0; i < 2501; ++i) text += "😀";
           return text;
         }()}},
       "Message body is too long (5002 characters, max 5000)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bridge.err(c.call, c.args), c.error) << c.call << " " << c.args.dump();
  EXPECT_EQ(bridge.ok("messages.conversation", {{"peerId", peer}}), Json::array())
      << "nothing stored by a refusal";
  // A peer the engine has never met is reported as offline, not as an error.
  EXPECT_EQ(bridge.ok("session.getPeerPresence", {{"peerId", peer}}), "offline");

  bridge.ok("reset_identity");
  for (const char* call : {"session.state", "session.sendChatMessage", "contacts.list",
                           "messages.conversation", "messages.unread", "groups.list"}) {
    // All calls get the same arguments, which are valid for sendChatMessage, so a complaint about
    // arguments cannot take the place of the expected text.
    EXPECT_EQ(bridge.err(call, {{"peerId", peer}, {"text", "hi"}}), "no session running") << call;
  }
  // The end of the session is also announced as an event, so a client can learn of it without
  // making a call that fails.
  EXPECT_TRUE(bridge.waitEvent("session", [](const Json& data) { return data["running"] == false; }));
}

}  // namespace
}  // namespace tessaryn::test
