// History and change sync between real engines, driven through their
// bridges: a group member that was stopped while the others wrote gets the
// messages through history sync when its links open again, and two devices
// of one identity that each received different messages while the other
// was stopped converge through the change feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "tests/support/engine_network.hpp"
#include "tests/support/fixtures.hpp"

namespace tessaryn::test {
namespace {

bool shows_texts(const Json& conversation, const std::set<std::string>& texts) {
  std::set<std::string> seen;
  for (const Json& record : conversation)
    if (record["text"].is_string()) seen.insert(record["text"].get<std::string>());
  return std::includes(seen.begin(), seen.end(), texts.begin(), texts.end());
}

std::vector<std::string> message_ids(EngineProcess& engine) {
  auto db = open_database(engine.database());
  return query_column(db, "SELECT id FROM messages ORDER BY id");
}

TEST(HistorySync, AMemberStoppedWhileTheGroupWroteCatchesUpWhenItsLinksOpen) {
  EngineNetwork net;
  EngineProcess& alice = net.add("alice");
  EngineProcess& bob = net.add("bob");
  EngineProcess& carol = net.add("carol");
  ASSERT_TRUE(EngineNetwork::befriend(alice, bob));
  ASSERT_TRUE(EngineNetwork::befriend(alice, carol));
  ASSERT_TRUE(EngineNetwork::befriend(bob, carol));
  const Json group = alice.bridge().ok("session.createGroup",
                                       {{"name", "trio"}, {"memberPeerIds", {bob.peerId(), carol.peerId()}}});
  const std::string id = group["id"];
  ASSERT_TRUE(carol.bridge().poll("groups.list", Json::object(), [&](const Json& groups) { return !groups.empty(); }));

  EXPECT_EQ(carol.stop(), 0);
  ASSERT_TRUE(alice.bridge().poll("session.state", Json::object(), [&](const Json& state) {
    const Json& linked = state["connectedPeerIds"];
    return std::find(linked.begin(), linked.end(), Json(carol.peerId())) == linked.end();
  }));
  std::set<std::string> written;
  for (EngineProcess* writer : {&alice, &bob, &alice}) {
    const std::string text = writer->options().username + " wrote " + std::to_string(written.size());
    written.insert(text);
    writer->bridge().ok("session.sendGroupMessage", {{"groupId", id}, {"text", text}, {"replyTo", nullptr}});
  }
  ASSERT_TRUE(bob.bridge().poll("messages.groupConversation", {{"groupId", id}},
                                [&](const Json& c) { return shows_texts(c, written); }));

  ASSERT_TRUE(carol.start());
  const auto caughtUp = carol.bridge().poll("messages.groupConversation", {{"groupId", id}},
                                            [&](const Json& c) { return shows_texts(c, written); }, std::chrono::seconds(90));
  ASSERT_TRUE(caughtUp) << carol.log();
  EXPECT_EQ(caughtUp->size(), written.size()) << "each message once";
}

TEST(ChangeSync, TwoDevicesOfOneIdentityConvergeAfterEachGotDifferentMessages) {
  EngineNetwork net;
  EngineProcess& alice = net.add("alice");
  EngineProcess& first = net.add("dana");
  EngineProcess& second = net.add("dana");  // the same identity on a second device
  ASSERT_EQ(first.peerId(), second.peerId());
  EXPECT_EQ(second.stop(), 0);
  ASSERT_TRUE(EngineNetwork::befriend(alice, first));
  const auto shown = [&](EngineProcess& device, const std::set<std::string>& texts) {
    return device.bridge()
        .poll("messages.conversation", {{"peerId", alice.peerId()}},
              [&](const Json& c) { return shows_texts(c, texts); }, std::chrono::seconds(90))
        .has_value();
  };
  // The first device receives while the second is stopped ...
  alice.bridge().ok("session.sendChatMessage", {{"peerId", first.peerId()}, {"text", "to the first device"}, {"replyTo", nullptr}});
  ASSERT_TRUE(shown(first, {"to the first device"}));
  // ... and the second writes while the first is stopped.
  EXPECT_EQ(first.stop(), 0);
  ASSERT_TRUE(second.start());
  second.bridge().ok("session.sendChatMessage", {{"peerId", alice.peerId()}, {"text", "from the second device"}, {"replyTo", nullptr}});
  for (int i = 0; i < 100 && message_ids(second).empty(); ++i)  // stored just after the call answers
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(message_ids(second).size(), 1u);
  ASSERT_EQ(message_ids(first).size(), 1u);
  EXPECT_NE(message_ids(first), message_ids(second));

  ASSERT_TRUE(first.start());
  ASSERT_TRUE(EngineNetwork::linked(first, second));
  for (int i = 0; i < 300 && message_ids(first) != message_ids(second); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(message_ids(first), message_ids(second));
  EXPECT_EQ(message_ids(first).size(), 2u);
  // The newer row also reaches the view of the device that took it from the feed.
  EXPECT_TRUE(shown(first, {"to the first device", "from the second device"}));
}

}  // namespace
}  // namespace tessaryn::test
