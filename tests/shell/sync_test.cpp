// History and change sync between real engines, driven through their
// bridges: a group member that was stopped while the others wrote gets the
// messages through history sync when its links open again, and two devices
// of one identity link by themselves and, after each received different
// messages while the other was stopped, end with the same message table
// through the change feed alone.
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

// Every column of every row of the message table, a JSON array per row.
std::vector<std::string> message_rows(EngineProcess& engine) {
  auto db = open_database(engine.database());
  std::string columns;
  for (const std::string& name :
       query_column(db, "SELECT name FROM pragma_table_info('messages') ORDER BY cid"))
    columns += (columns.empty() ? "" : ", ") + name;
  return query_column(db, "SELECT json_array(" + columns + ") FROM messages ORDER BY id");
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
  ASSERT_TRUE(carol.bridge().poll("groups.list", Json::object(),
                                  [&](const Json& groups) { return !groups.empty(); }));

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
  const auto caughtUp = carol.bridge().poll(
      "messages.groupConversation", {{"groupId", id}}, [&](const Json& c) { return shows_texts(c, written); },
      std::chrono::seconds(90));
  ASSERT_TRUE(caughtUp) << carol.log();
  EXPECT_EQ(caughtUp->size(), written.size()) << "each message once";
}

TEST(ChangeSync, TwoDevicesOfOneIdentityLinkByThemselvesAndConvergeAfterEachGotDifferentMessages) {
  EngineNetwork net;
  EngineProcess& alice = net.add("alice");
  EngineProcess& bob = net.add("bob");
  EngineProcess& second = net.add("dana");
  EXPECT_EQ(second.stop(), 0);
  EngineProcess& first = net.add("dana");  // the same identity on another device
  ASSERT_EQ(first.peerId(), second.peerId());
  const auto shown = [](EngineProcess& device, EngineProcess& with, const std::set<std::string>& texts) {
    return device.bridge()
        .poll(
            "messages.conversation", {{"peerId", with.peerId()}},
            [&](const Json& c) { return shows_texts(c, texts); }, std::chrono::seconds(90))
        .has_value();
  };
  const auto send = [](EngineProcess& from, const std::string& to, const std::string& text) {
    from.bridge().ok("session.sendChatMessage", {{"peerId", to}, {"text", text}, {"replyTo", nullptr}});
  };
  // Each device talks with its own contact while the other is stopped, and
  // each contact is stopped before the other device starts: history sync
  // cannot carry a message from one device to the other, only the change feed.
  ASSERT_TRUE(EngineNetwork::befriend(alice, first));
  send(alice, first.peerId(), "to the first device");
  ASSERT_TRUE(shown(first, alice, {"to the first device"}));
  EXPECT_EQ(alice.stop(), 0);
  EXPECT_EQ(first.stop(), 0);

  ASSERT_TRUE(second.start());
  ASSERT_TRUE(EngineNetwork::befriend(bob, second));
  send(bob, second.peerId(), "to the second device");
  ASSERT_TRUE(shown(second, bob, {"to the second device"}));
  send(second, bob.peerId(), "from the second device");
  ASSERT_TRUE(second.bridge().poll("messages.conversation", {{"peerId", bob.peerId()}}, [](const Json& c) {
    return !c.empty() && (c.back()["deliveryState"] == "delivered" || c.back()["deliveryState"] == "read");
  }));
  EXPECT_EQ(bob.stop(), 0);
  ASSERT_EQ(message_ids(second).size(), 2u);
  ASSERT_EQ(message_ids(first).size(), 1u);

  ASSERT_TRUE(first.start());
  ASSERT_TRUE(EngineNetwork::linked(first, second));
  for (EngineProcess* device : {&first, &second})
    for (const Json& contact : device->bridge().ok("contacts.list"))
      EXPECT_NE(contact["peerId"], device->peerId()) << "a contact request to itself";
  for (int i = 0; i < 300 && message_rows(first) != message_rows(second); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(message_rows(first), message_rows(second));
  EXPECT_EQ(message_ids(first).size(), 3u);
  // The rows taken from the feed also reach the views. Only peer keys are
  // not in the feed, so a device lists a conversation with a contact of the
  // other device without reading it.
  const auto listed = [](EngineProcess& device, EngineProcess& with, std::size_t count) {
    return device.bridge()
        .poll("messages.conversation", {{"peerId", with.peerId()}},
              [&](const Json& c) { return c.size() == count; })
        .has_value();
  };
  EXPECT_TRUE(listed(first, bob, 2));
  EXPECT_TRUE(listed(second, alice, 1));
}

}  // namespace
}  // namespace tessaryn::test
