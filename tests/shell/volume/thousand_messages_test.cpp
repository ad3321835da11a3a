// A thousand messages each way at once between two real engines: each side
// receives the other's in the order its sender shows them (by ID: sends that
// are all in flight at once take their IDs as their encryption completes),
// stored sealed as they came off the wire, and the sender sees every one
// delivered, then read after the receipts.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/shell/linked_pair.hpp"
#include "tests/support/fixtures.hpp"

namespace tessaryn::test {
namespace {

TEST_F(LinkedPair, AThousandMessagesEachWayArriveInOrderEncryptedAndAreMarkedDeliveredThenRead) {
  constexpr int kCount = 1000;
  const auto aliceTexts = texts("alice", kCount);
  const auto bobTexts = texts("bob", kCount);
  const auto aliceCalls = postSends(*alice, *bob, aliceTexts);
  const auto bobCalls = postSends(*bob, *alice, bobTexts);
  const auto aliceIds = sentIds(*alice, aliceCalls);
  const auto bobIds = sentIds(*bob, bobCalls);
  ASSERT_EQ(aliceIds.size(), std::size_t{kCount});
  ASSERT_EQ(bobIds.size(), std::size_t{kCount});

  struct Direction {
    EngineProcess* sender;
    EngineProcess* receiver;
    const std::vector<std::string>& ids;
    const std::vector<std::string>& texts;
  };
  for (const Direction& way :
       {Direction{alice, bob, aliceIds, aliceTexts}, Direction{bob, alice, bobIds, bobTexts}}) {
    const std::string& name = way.sender->options().username;
    const std::string& sender = way.sender->peerId();
    const Json received = awaitConversation(*way.receiver, *way.sender, [&](const Json& c) {
      return sentBy(c, sender).size() == std::size_t{kCount};
    });
    const auto arrived = sentBy(received, sender);
    const auto written = sentBy(conversation(*way.sender, *way.receiver), sender);
    ASSERT_EQ(arrived.size(), std::size_t{kCount}) << name;
    ASSERT_EQ(written.size(), std::size_t{kCount}) << name;
    std::vector<std::string> order;
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(arrived[i]["id"], written[i]["id"]) << name << " #" << i;
      EXPECT_EQ(arrived[i]["text"], written[i]["text"]) << name << " #" << i;
      order.push_back(written[i]["id"]);
    }
    EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), way.ids.begin(), way.ids.end())) << name;
    std::vector<std::string> sentTexts;
    for (const Json& record : written) sentTexts.push_back(record["text"]);
    EXPECT_TRUE(std::is_permutation(sentTexts.begin(), sentTexts.end(), way.texts.begin(), way.texts.end()))
        << name;

    const Json shown = awaitConversation(*way.sender, *way.receiver, [&](const Json& c) {
      return allInState(sentBy(c, sender), kCount, {"delivered", "read"});
    });
    EXPECT_TRUE(allInState(sentBy(shown, sender), kCount, {"delivered", "read"})) << name;

    // Delivered means stored: every one is in the database (written side by
    // side, so not in arrival order), and only as ciphertext, as it came off the wire.
    auto db = open_database(way.receiver->database());
    const std::string from = "FROM messages WHERE sender_peer_id = '" + sender + "'";
    const auto storedIds = query_column(db, "SELECT id " + from);
    EXPECT_TRUE(std::is_permutation(storedIds.begin(), storedIds.end(), order.begin(), order.end())) << name;
    EXPECT_EQ(query_int(db, "SELECT count(*) " + from + " AND (encrypted = 0 OR body LIKE '%message%')"), 0)
        << name;

    way.receiver->bridge().ok("session.sendReadReceipts", {{"peerId", sender}});
    const Json read = awaitConversation(*way.sender, *way.receiver, [&](const Json& c) {
      return allInState(sentBy(c, sender), kCount, {"read"});
    });
    EXPECT_TRUE(allInState(sentBy(read, sender), kCount, {"read"})) << name;
  }
}

}  // namespace
}  // namespace tessaryn::test
