// ChatMessage's readers never throw: stored rows take defaults for what they
// lack, and a peer's record is refused field by field.
#include <gtest/gtest.h>

#include "client/stores/chat_message.hpp"

namespace tessaryn::client {
namespace {

TEST(ChatMessage, ARowWithNullsAndWrongTypesTakesDefaults) {
  Json row = {{"id", "m1"},       {"senderPeerId", nullptr}, {"timestamp", "later"}, {"encrypted", 1},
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
  Json record = {{"id", "m1"},        {"senderPeerId", "p"},  {"senderName", "Ann"},  {"recipientPeerId", "me"},
                 {"body", "hi"},      {"timestamp", 1.5e12},  {"replyTo", "m0"},      {"expiresAt", 1700000000000},
                 {"edited", true},    {"deliveryStatus", 3},  {"editedAt", 5}};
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

}  // namespace
}  // namespace tessaryn::client
