// ChatMessage's readers never throw: stored rows take defaults for what they
// lack, and a peer's record is refused field by field.
#include "client/stores/chat_message.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/stores/insertion_ordered.hpp"

namespace tessaryn::client {
namespace {

TEST(ChatMessage, ARowWithNullsAndWrongTypesTakesDefaults) {
  Json row = {{"id", "m1"},         {"senderPeerId", nullptr}, {"timestamp", "later"}, {"encrypted", 1},
              {"replyTo", nullptr}, {"messageType", 5},        {"expiresAt", 1e300},   {"editedAt", "x"}};
  ChatMessage m = ChatMessage::fromRow(row);
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.senderPeerId, "");
  EXPECT_EQ(m.timestamp, 0);
  EXPECT_FALSE(m.encrypted);
  EXPECT_EQ(m.replyTo, "");
  EXPECT_EQ(m.messageType, "text");
  EXPECT_EQ(m.expiresAt, 0);
  EXPECT_FALSE(m.editedAt);
}

TEST(ChatMessage, APeersRecordKeepsItsFieldsButNotTheStoresMarks) {
  Json record = {{"id", "m1"},     {"senderPeerId", "p"}, {"senderName", "Ann"}, {"recipientPeerId", "me"},
                 {"body", "hi"},   {"timestamp", 1.5e12}, {"replyTo", "m0"},     {"expiresAt", 1700000000000},
                 {"edited", true}, {"deliveryStatus", 3}, {"editedAt", 5}};
  auto m = ChatMessage::fromPeer(record);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->timestamp, 1500000000000);
  EXPECT_EQ(m->replyTo, "m0");
  EXPECT_EQ(m->expiresAt, 1700000000000);
  EXPECT_EQ(m->messageType, "text");
  EXPECT_FALSE(m->edited);
  EXPECT_FALSE(m->deliveryStatus);
  EXPECT_FALSE(m->editedAt);

  EXPECT_FALSE(ChatMessage::fromPeer(Json::array()));
  EXPECT_FALSE(ChatMessage::fromPeer(Json("text")));
}

// Records share one copy of each repeating text, on whatever thread they are
// made or dropped, and the last holder's drop frees it.
TEST(ChatMessage, RecordsShareTheirRepeatingTextsAcrossThreads) {
  const SharedText type = "text";  // every record's default
  const std::size_t before = SharedText::distinctValuesForTesting();
  const std::string peer(64, 'a');
  {
    std::vector<ChatMessage> records(2000);
    std::vector<std::thread> builders;
    for (int t = 0; t < 4; ++t)
      builders.emplace_back([&, t] {
        for (std::size_t i = t; i < records.size(); i += 4) {
          records[i].senderPeerId = peer;
          records[i].recipientPeerId = std::string(64, 'b');
          records[i].senderName = "Ann";
          SharedText dropped = peer;  // made and dropped while others intern the same value
        }
      });
    for (std::thread& builder : builders) builder.join();
    EXPECT_EQ(SharedText::distinctValuesForTesting(), before + 3);  // two peers and "Ann"
    EXPECT_EQ(records.front().senderPeerId, records.back().senderPeerId);
    EXPECT_EQ(&records.front().senderPeerId.str(), &records.back().senderPeerId.str());
    EXPECT_EQ(records[7].recipientPeerId, std::string(64, 'b'));
    EXPECT_TRUE(records[7].replyTo.empty());
    EXPECT_EQ(records[7].toJson()["senderName"], "Ann");
  }
  EXPECT_EQ(SharedText::distinctValuesForTesting(), before);
}

// IDs are held in the record up to 31 bytes and on the heap beyond (a peer
// may send any length): both keep their text through copies, moves and
// swaps, and a bounded set keyed by them finds and drops them by value.
TEST(ChatMessage, IdsOfEveryLengthSurviveCopiesMovesAndBoundedSets) {
  for (std::size_t length : {0, 1, 26, 31, 32, 300}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'I');
    SmallText id = text;
    SmallText copy = id;
    SmallText moved = std::move(copy);
    SmallText other = "01HZZ000000000000000000001";
    other = moved;
    std::swap(id, moved);
    EXPECT_EQ(id, text);
    EXPECT_EQ(moved.view(), text);
    EXPECT_EQ(other.str(), text);
    EXPECT_EQ(id.size(), length);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text reads empty

    InsertionOrderedSet set{2};
    set.put(text + "a");
    set.put(text + "b");
    set.put(text + "a");  // keeps its place: the oldest still
    set.put(text + "c");
    EXPECT_FALSE(set.contains(text + "a"));
    EXPECT_TRUE(set.contains(text + "b"));
    EXPECT_TRUE(set.erase(text + "c"));
    EXPECT_FALSE(set.contains(text + "c"));
    EXPECT_EQ(set.size(), 1u);
  }
}

}  // namespace
}  // namespace tessaryn::client
