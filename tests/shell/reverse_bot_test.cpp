// The example bot against a real engine: it accepts alice's contact request
// on its own and answers her message with the text reversed, as a reply.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/engine_network.hpp"

namespace tessaryn::test {
namespace {

// The bot runs as a separate Python process attached to the second engine's bridge, while the test
// acts only as alice: she asks for the contact, waits for the link, sends a text and polls for the
// answer.
TEST(ReverseBot, AcceptsTheContactRequestAndAnswersWithTheTextReversed) {
  EngineNetwork net;
  EngineProcess& alice = net.add("alice");
  EngineProcess& engine = net.add("reverse-bot");
  ASSERT_TRUE(alice.started() && engine.started());
  ChildProcess bot(DEBIAN_PYTHON, {REVERSE_BOT_PATH, engine.bridgeUrl()}, {});
  // The ready line is awaited before the contact request, so the bot is there to accept it.
  const auto ready = bot.readLine(std::chrono::seconds(30));
  ASSERT_TRUE(ready) << bot.stderrText();
  EXPECT_EQ(*ready, "reverse bot ready as " + engine.peerId());

  ASSERT_TRUE(EngineNetwork::connected(alice) && EngineNetwork::connected(engine));
  alice.bridge().ok("session.sendContactRequest", {{"peerId", engine.peerId()}});
  ASSERT_TRUE(EngineNetwork::linked(alice, engine)) << bot.stderrText();

  const Json sent =
      alice.bridge().ok("session.sendChatMessage", {{"peerId", engine.peerId()}, {"text", "hello, bot ✓"}});
  ASSERT_TRUE(sent.is_string());
  const auto answered =
      alice.bridge().poll("messages.conversation", {{"peerId", engine.peerId()}}, [&](const Json& c) {
        // Both the sender and replyTo must match, so neither alice's own message nor an unrelated
        // one ends the poll.
        for (const Json& record : c)
          if (record["senderPeerId"] == engine.peerId() && record["replyTo"] == sent) return true;
        return false;
      });
  ASSERT_TRUE(answered) << bot.stderrText();
  // The reversal goes by characters, not bytes: the multi-byte ✓ moves from the end to the front
  // intact.
  for (const Json& record : *answered) {
    if (record["senderPeerId"] == engine.peerId()) {
      EXPECT_EQ(record["text"], "✓ tob ,olleh");
    }
  }
  ::kill(bot.pid(), SIGTERM);
  bot.wait(std::chrono::seconds(10));
}

}  // namespace
}  // namespace tessaryn::test
