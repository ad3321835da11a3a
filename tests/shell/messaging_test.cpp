// Two real engines on one discovery server, driven only through their
// bridges: contacts and pinned keys, replies, edits, deletions and
// reactions, the queue that waits while the peer's process is stopped, and a
// killed peer linking again.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/shell/linked_pair.hpp"
#include "tests/support/fixtures.hpp"

namespace tessaryn::test {
namespace {

// The fixture tests act through one engine's bridge and then wait on the other engine's
// conversation, state or events until the change shows there, since a call that has answered at
// the sender says nothing yet about the receiver. One-off reads come after such waits. The queue
// test also looks into the log and the database, because a conversation alone cannot show how the
// messages travelled. The last test builds its own network, as the engine it kills depends on the
// peer IDs.
TEST_F(LinkedPair, ContactsAreAcceptedAndEachPinsTheOthersKey) {
  for (auto [self, other] : {std::pair{alice, bob}, std::pair{bob, alice}}) {
    const Json contacts = self->bridge().ok("contacts.list");
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0]["peerId"], other->peerId());
    EXPECT_EQ(contacts[0]["status"], "accepted");
    const Json pinned = self->bridge().ok("db_get_known_key", {{"peerId", other->peerId()}});
    ASSERT_TRUE(pinned.is_object()) << self->options().username << " pinned nothing";
    // The pin is the key the other side holds for itself.
    EXPECT_EQ(pinned["x25519Public"],
              other->bridge().ok("session.getPeerX25519Key", {{"peerId", other->peerId()}}));
    EXPECT_GT(self->bridge().ok("session.state")["peerKeyVersion"].get<int>(), 0);
  }
}

TEST_F(LinkedPair, TheViewStateCarriesEachContactsPresenceAndItsEventFollowsAStoppedPeer) {
  for (auto [self, other] : {std::pair{alice, bob}, std::pair{bob, alice}})
    EXPECT_EQ(self->bridge().ok("session.state")["peerPresence"], (Json{{other->peerId(), "online"}}));
  // Copied before the stop, so the checks below need nothing more from bob.
  const std::string bobId = bob->peerId();
  bob->stop();
  // value() gives an empty string while bob has no entry, so only an explicit "offline" ends the
  // wait.
  EXPECT_TRUE(alice->bridge().waitEvent("session.state", [&](const Json& state) {
    return state["peerPresence"].value(bobId, "") == "offline";
  }));
  EXPECT_EQ(alice->bridge().ok("session.getPeerPresence", {{"peerId", bobId}}), "offline");
}

TEST_F(LinkedPair, RepliesEditsDeletionsAndReactionsReachTheOtherSide) {
  // Answers null for an unknown ID. Indexing that null yields null again, so the waits below can
  // compare a field of a record that has not arrived and simply get false.
  const auto find = [](const Json& conversation, const std::string& id) -> Json {
    for (const Json& record : conversation)
      if (record["id"] == id) return record;
    return nullptr;
  };
  const std::string question = sendAll(*alice, *bob, {"ready?"}).at(0);
  // Bob must hold the question before he answers it by its ID.
  awaitConversation(*bob, *alice, [&](const Json& c) { return !find(c, question).is_null(); });

  // Called directly because sendAll() takes only texts and could not pass replyTo.
  const Json reply = bob->bridge().ok("session.sendChatMessage",
                                      {{"peerId", alice->peerId()}, {"text", "yes"}, {"replyTo", question}});
  ASSERT_TRUE(reply.is_string());
  // The ID is still Json and converts to a string at find()'s parameter; the assertion above keeps
  // that conversion from throwing.
  Json seen = awaitConversation(*alice, *bob, [&](const Json& c) { return !find(c, reply).is_null(); });
  EXPECT_EQ(find(seen, reply)["replyTo"], question);
  EXPECT_EQ(find(seen, reply)["text"], "yes");

  alice->bridge().ok("session.sendEditMessage",
                     {{"peerId", bob->peerId()}, {"messageId", question}, {"newText", "ready now?"}});
  seen = awaitConversation(*bob, *alice,
                           [&](const Json& c) { return find(c, question)["text"] == "ready now?"; });
  EXPECT_EQ(find(seen, question).value("edited", false), true);

  bob->bridge().ok("session.sendReaction",
                   {{"peerId", alice->peerId()}, {"messageId", question}, {"emoji", "👍"}});
  seen = awaitConversation(*alice, *bob,
                           [&](const Json& c) { return find(c, question)["reactions"].contains("👍"); });
  // Reactions map each emoji to the peer IDs that gave it, so this also shows that bob is listed
  // once and alice not at all.
  EXPECT_EQ(find(seen, question)["reactions"]["👍"], Json::array({bob->peerId()}));

  alice->bridge().ok("session.sendDeleteMessage", {{"peerId", bob->peerId()}, {"messageId", question}});
  seen = awaitConversation(*bob, *alice, [&](const Json& c) { return find(c, question).is_null(); });
  // Asserted again because awaitConversation() hands back the last conversation read and does not
  // itself report whether the condition held.
  EXPECT_TRUE(find(seen, question).is_null());
  EXPECT_TRUE(find(conversation(*alice, *bob), question).is_null());
}

TEST_F(LinkedPair, MessagesWrittenWhileThePeerIsStoppedWaitAndAreFlushedOnceWhenItReturns) {
  constexpr int kCount = 50;
  EXPECT_EQ(bob->stop(), 0);
  // Wait until alice has noticed the loss: messages sent while she still counts bob as connected
  // might not be queued, and the check for "queued" below would then be unreliable.
  ASSERT_TRUE(alice->bridge().poll("session.state", Json::object(),
                                   [](const Json& state) { return state["connectedPeerIds"].empty(); }));
  const auto ids = sendAll(*alice, *bob, texts("while away", kCount));
  ASSERT_EQ(ids.size(), std::size_t{kCount});
  EXPECT_TRUE(allInState(sentBy(conversation(*alice, *bob), alice->peerId()), kCount, {"queued"}));

  ASSERT_TRUE(bob->start());
  const Json received = awaitConversation(
      *bob, *alice, [&](const Json& c) { return sentBy(c, alice->peerId()).size() == std::size_t{kCount}; });
  EXPECT_EQ(sentBy(received, alice->peerId()).size(), std::size_t{kCount});
  // Bob holding the messages is not enough; alice's own records must also move from queued to
  // delivered.
  awaitConversation(*alice, *bob, [&](const Json& c) {
    return allInState(sentBy(c, alice->peerId()), kCount, {"delivered"});
  });
  // The 50 in this text is kCount written out, so both must change together. One line naming all
  // 50 shows that they left in a single flush.
  EXPECT_NE(alice->log().find("flushed 50 queued messages to " + bob->peerId().substr(0, 8)),
            std::string::npos);
  // Counts the stored rows directly, after all deliveries are confirmed: a message stored twice
  // would make this 51.
  auto db = open_database(bob->database());
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM messages WHERE sender_peer_id = '" + alice->peerId() + "'"),
            kCount)
      << "each arrived once";
}

// The survivor's link to the killed run looks healthy for a while, so the
// survivor does not dial. The killed side asked for the contact and has the
// larger peer ID, so by both it dials second: started again, it offers at
// once anyway, and its offer replaces that link.
TEST(KilledPeer, StartedAgainItOffersAtOnceAndItsOfferReplacesTheStaleLink) {
  EngineNetwork net;
  EngineProcess& one = net.add("alice");
  EngineProcess& two = net.add("bob");
  ASSERT_TRUE(one.started() && two.started());
  // The IDs are compared as strings: if they began with 3 and c, the engine with c would be
  // killed.
  EngineProcess& restarted = one.peerId() > two.peerId() ? one : two;
  EngineProcess& survivor = &restarted == &one ? two : one;
  ASSERT_TRUE(EngineNetwork::befriend(restarted, survivor));

  restarted.kill();
  ASSERT_TRUE(restarted.start());
  ASSERT_TRUE(EngineNetwork::linked(restarted, survivor)) << survivor.log() << restarted.log();
  // Being linked again does not tell which side brought it about; this log line shows that the
  // survivor took the restarted side's offer.
  EXPECT_NE(survivor.log().find("peer " + restarted.peerId().substr(0, 8) +
                                "... offers a new connection — replacing its link"),
            std::string::npos)
      << survivor.log();
  // A message sent by the survivor shows that the replacement link carries data, and not only that
  // it is reported as up.
  const Json id =
      survivor.bridge().ok("session.sendChatMessage", {{"peerId", restarted.peerId()}, {"text", "back"}});
  EXPECT_TRUE(
      restarted.bridge().poll("messages.conversation", {{"peerId", survivor.peerId()}}, [&](const Json& c) {
        return std::any_of(c.begin(), c.end(), [&](const Json& record) { return record["id"] == id; });
      }));
}

}  // namespace
}  // namespace tessaryn::test
