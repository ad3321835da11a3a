// Groups between three real engines on one discovery server, driven only
// through their bridges: creation with the key sealed for each member,
// messages, reactions, edits and deletions under the group key, removal with
// key rotation (the removed member keeps only the old key and can open no
// later message), and a removal notice forged by a member who is not the
// creator.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/engine_network.hpp"

namespace tessaryn::test {
namespace {

// Befriends each pair of the three engines before the test body runs, and offers helpers that read
// one engine's view of a group through its bridge. The test compares what different engines answer
// for the same group id: awaitGroup polls a conversation, find and shows pick a record out of it,
// keyOf and membersOf read the key and the member list. The phases of the test run in order on a
// single group, so each one builds on the keys, ids and members left by the one before.
class GroupOfThree : public ::testing::Test {
 protected:
  void SetUp() override {
    alice = &net.add("alice");
    bob = &net.add("bob");
    carol = &net.add("carol");
    // A fatal failure here makes gtest skip the test body, so the body can use the three pointers
    // without checking them.
    ASSERT_TRUE(alice->started() && bob->started() && carol->started());
    ASSERT_TRUE(EngineNetwork::befriend(*alice, *bob));
    ASSERT_TRUE(EngineNetwork::befriend(*alice, *carol));
    ASSERT_TRUE(EngineNetwork::befriend(*bob, *carol));
  }

  // Waits until `engine`'s view of the group satisfies `done`; answers the last one read.
  static Json awaitGroup(EngineProcess& engine, const std::string& groupId,
                         const std::function<bool(const Json&)>& done) {
    auto found = engine.bridge().poll("messages.groupConversation", {{"groupId", groupId}}, done);
    // On a timeout the conversation is read once more and returned although `done` does not hold,
    // so callers must check the result again.
    return found ? *found : engine.bridge().ok("messages.groupConversation", {{"groupId", groupId}});
  }
  // Null stands for an absent record, which is how the test recognises a deleted message.
  static Json find(const Json& conversation, const std::string& id) {
    for (const Json& record : conversation)
      if (record["id"] == id) return record;
    return nullptr;
  }
  static bool shows(const Json& conversation, const std::string& id, const std::string& text) {
    const Json record = find(conversation, id);
    // The object check comes first because value() throws on the null that find gives for an
    // absent id.
    return record.is_object() && record.value("text", Json()) == text;
  }
  // The engine's group key as it holds it: the stored row opened with its at-rest key.
  static std::optional<std::string> keyOf(EngineProcess& engine, const std::string& groupId) {
    // Without a row for the group the answer is nullopt, and two nullopts compare equal, so a
    // caller must know that one side is set before comparing keys.
    for (const Json& row : engine.bridge().ok("db_get_all_group_keys"))
      if (row["groupId"] == groupId)
        return engine.bridge()
            .ok("decrypt_at_rest", {{"ciphertextHex", row["symmetricKey"]}})
            .get<std::string>();
    return std::nullopt;
  }
  // Null when the group is not listed; its size() is 0, so a wait for two members simply goes on.
  static Json membersOf(EngineProcess& engine, const std::string& groupId) {
    for (const Json& group : engine.bridge().ok("groups.list"))
      if (group["id"] == groupId) return group["members"];
    return nullptr;
  }
  static std::string send(EngineProcess& from, const std::string& groupId, const std::string& text) {
    const Json id = from.bridge().ok("session.sendGroupMessage",
                                     {{"groupId", groupId}, {"text", text}, {"replyTo", nullptr}});
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions that return
    // void.
    EXPECT_TRUE(id.is_string()) << id.dump();
    return id.is_string() ? id.get<std::string>() : "";
  }

  EngineNetwork net;
  // Point at engines held by net, and stay null until SetUp has added them.
  EngineProcess* alice = nullptr;
  EngineProcess* bob = nullptr;
  EngineProcess* carol = nullptr;
};

TEST_F(GroupOfThree, MessagesTravelUnderTheGroupKeyAndRemovalRotatesItPastTheRemovedMember) {
  const Json group = alice->bridge().ok(
      "session.createGroup", {{"name", "trio"}, {"memberPeerIds", {bob->peerId(), carol->peerId()}}});
  const std::string id = group["id"];
  // JSON arrays compare in order: the creator comes first, then the members as they were
  // requested.
  EXPECT_EQ(group["members"], Json::array({alice->peerId(), bob->peerId(), carol->peerId()}));
  EXPECT_EQ(group["creatorPeerId"], alice->peerId());
  const std::optional<std::string> firstKey = keyOf(*alice, id);
  // An unset firstKey would equal the unset key of a member that has received nothing, and the
  // polls below would pass at once.
  ASSERT_TRUE(firstKey);
  for (EngineProcess* member : {bob, carol}) {
    // The polled answer is ignored; the poll only sets the pace for reading the member's stored
    // key.
    ASSERT_TRUE(member->bridge().poll("groups.list", Json::object(),
                                      [&](const Json&) { return keyOf(*member, id) == firstKey; }))
        << member->options().username << " has no key";
    EXPECT_EQ(membersOf(*member, id), group["members"]);
    for (const Json& listed : member->bridge().ok("groups.list"))
      if (listed["id"] == id) {
        EXPECT_EQ(listed["hasKey"], true);
      }
  }

  const std::string hello = send(*alice, id, "hello trio");
  for (EngineProcess* member : {bob, carol}) {
    const Json seen = awaitGroup(*member, id, [&](const Json& c) { return shows(c, hello, "hello trio"); });
    EXPECT_TRUE(shows(seen, hello, "hello trio")) << member->options().username << "\n" << member->log();
  }
  const Json atBob =
      find(awaitGroup(*bob, id, [&](const Json& c) { return shows(c, hello, "hello trio"); }), hello);
  EXPECT_EQ(atBob["encrypted"], true);
  // The body stays ciphertext while the text is the opened message; the last phase passes such a
  // body to decrypt_group_message.
  EXPECT_NE(atBob["body"], "hello trio");

  const std::string reply = send(*bob, id, "hi from bob");
  alice->bridge().ok("session.sendGroupReaction", {{"groupId", id}, {"messageId", reply}, {"emoji", "🎉"}});
  bob->bridge().ok("session.sendGroupEditMessage",
                   {{"groupId", id}, {"messageId", reply}, {"newText", "hi, bob here"}});
  const std::string gone = send(*alice, id, "to be deleted");
  // Carol must hold the message before it is deleted, or its absence later could just mean that it
  // had not arrived yet.
  Json seen = awaitGroup(*carol, id, [&](const Json& c) { return !find(c, gone).is_null(); });
  alice->bridge().ok("session.sendGroupDeleteMessage", {{"groupId", id}, {"messageId", gone}});
  seen = awaitGroup(*carol, id, [&](const Json& c) {
    // The effects come from two senders, so one poll waits for all of them whatever their order.
    // The reaction lookup is reached only once shows has proved that the record exists.
    return find(c, gone).is_null() && shows(c, reply, "hi, bob here") &&
           find(c, reply)["reactions"].contains("🎉");
  });
  EXPECT_TRUE(find(seen, gone).is_null());
  EXPECT_EQ(find(seen, reply)["reactions"]["🎉"], Json::array({alice->peerId()}));
  EXPECT_EQ(find(seen, reply).value("edited", false), true);

  // Bob is no creator: alice refuses his removal notice (his new key she may take).
  bob->bridge().ok("session.removeGroupMember", {{"groupId", id}, {"peerId", carol->peerId()}});
  const std::string refusal =
      "rejected group-member-removed from " + bob->peerId().substr(0, 8) + "... — not the group creator";
  // The unchanged member list cannot tell a refused notice from one still on its way, so the log
  // is watched, with 300 pauses of 100 ms or about 30 seconds.
  for (int i = 0; i < 300 && alice->log().find(refusal) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(alice->log().find(refusal), std::string::npos);
  EXPECT_EQ(membersOf(*alice, id), group["members"]);
  std::optional<std::string> bobsKey;
  ASSERT_TRUE(alice->bridge().poll("groups.list", Json::object(), [&](const Json&) {
    // Kept outside the lambda for the next phase: once alice holds bob's key, a further change of
    // her key shows her own rotation.
    bobsKey = keyOf(*bob, id);
    return bobsKey != firstKey && keyOf(*alice, id) == bobsKey;
  }));

  // The creator's removal: a new key for alice and bob only.
  alice->bridge().ok("session.removeGroupMember", {{"groupId", id}, {"peerId", carol->peerId()}});
  std::optional<std::string> newKey;
  ASSERT_TRUE(alice->bridge().poll("groups.list", Json::object(), [&](const Json&) {
    newKey = keyOf(*alice, id);  // stored once the write queue reaches it
    return newKey != bobsKey;
  }));
  // The poll only ruled out bobsKey, so a return to the first key is excluded here.
  EXPECT_NE(newKey, firstKey);
  ASSERT_TRUE(bob->bridge().poll("groups.list", Json::object(), [&](const Json&) {
    // The member count alone would prove little, since bob has already asked his own engine to
    // remove carol; the matching key shows that alice's rotation reached him.
    return keyOf(*bob, id) == newKey && membersOf(*bob, id).size() == 2;
  }));
  EXPECT_EQ(membersOf(*alice, id), Json::array({alice->peerId(), bob->peerId()}));
  const std::string after = send(*alice, id, "carol cannot read this");
  const Json sealed = find(
      awaitGroup(*bob, id, [&](const Json& c) { return shows(c, after, "carol cannot read this"); }), after);
  const std::optional<std::string> carolsKey = keyOf(*carol, id);
  ASSERT_TRUE(carolsKey);
  EXPECT_NE(carolsKey, newKey);
  // The ciphertext is taken from bob's copy, so this tests carol's key itself, whether or not the
  // message was delivered to her.
  EXPECT_FALSE(carol->bridge()
                   .err("decrypt_group_message", {{"keyHex", *carolsKey}, {"ciphertextHex", sealed["body"]}})
                   .empty());
  const Json atCarol = carol->bridge().ok("messages.groupConversation", {{"groupId", id}});
  EXPECT_TRUE(find(atCarol, after).is_null());
  for (const Json& record : atCarol) EXPECT_NE(record["text"], "carol cannot read this");
}

}  // namespace
}  // namespace tessaryn::test
