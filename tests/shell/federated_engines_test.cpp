// Two engines registered on different discovery servers that share one
// network through Redis: the contact request, the link's signals and so the
// chat all cross from one server to the other.
#include <gtest/gtest.h>

#include "tests/support/engine_network.hpp"
#include "tests/support/redis_server_process.hpp"

namespace tessaryn::test {
namespace {

TEST(FederatedEngines, EnginesOnTwoServersBefriendLinkAndChat) {
  // The two servers can share a network only through a real Redis, so without one the test is
  // skipped, not failed.
  if (!RedisServerProcess::available()) GTEST_SKIP() << "redis-server is not installed";
  // Declared before the servers and engines, so it is destroyed after them and outlives everything
  // that uses it.
  RedisServerProcess redis;
  DiscoveryServerProcess east({"--redis", redis.url(), "--map-interval-ms", "100"});
  DiscoveryServerProcess west({"--redis", redis.url(), "--map-interval-ms", "100"});
  EngineOptions aliceOptions("alice"), bobOptions("bob");
  aliceOptions.discoveryUrl = east.url();
  bobOptions.discoveryUrl = west.url();
  EngineProcess alice(aliceOptions), bob(bobOptions);
  ASSERT_TRUE(alice.started() && bob.started());

  ASSERT_TRUE(EngineNetwork::befriend(alice, bob));
  // Confirms that the engines really sit on different servers; on a shared one the chat would
  // prove nothing about crossing.
  EXPECT_EQ(alice.bridge().ok("session.state")["connectedServerUrl"], east.url());
  EXPECT_EQ(bob.bridge().ok("session.state")["connectedServerUrl"], west.url());

  const Json id =
      alice.bridge().ok("session.sendChatMessage",
                        {{"peerId", bob.peerId()}, {"text", "across servers"}, {"replyTo", nullptr}});
  ASSERT_TRUE(id.is_string());
  // Builds a poll condition on the message with this id; it stays false while the message is
  // absent. `field` and `value` are copied because the condition outlives the call that makes it.
  const auto has = [&id](const std::string& field, const Json& value) {
    return [&id, field, value](const Json& conversation) {
      for (const Json& record : conversation)
        if (record["id"] == id) return record[field] == value;
      return false;
    };
  };
  EXPECT_TRUE(bob.bridge().poll("messages.conversation", {{"peerId", alice.peerId()}},
                                has("text", "across servers"), std::chrono::seconds(30)));
  // Delivery is awaited at the sender, so the acknowledgement must have travelled back as well.
  EXPECT_TRUE(alice.bridge().poll("messages.conversation", {{"peerId", bob.peerId()}},
                                  has("deliveryState", "delivered"), std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tessaryn::test
