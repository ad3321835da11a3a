// Direct messaging through the Session's own handler context on a real
// database: the length limit, encryption, receipts that only mark what this
// user sent to the acknowledging peer, author checks of edits and deletions,
// reactions and the disappearing-timer note.
#include "client/session/direct_messaging.hpp"

#include <gtest/gtest.h>

#include "client/protocol/handler_context.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/ulid.hpp"
#include "client/stores/message_store.hpp"
#include "tests/session/session_fixture.hpp"

namespace tessaryn::client {
namespace {

using test::run_task;

const std::string kPeer = std::string(63, 'b') + "1";
const std::string kOther = std::string(63, 'c') + "2";
const std::string kPeerKey = std::string(62, '4') + "2a";  // any 32 bytes serve as an agreement key

class DirectMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override { env.start(); }
  Session& session() { return *env.session; }
  HandlerContext& ctx() { return session().handlerContext(); }
  MessageStore& messages() { return session().messages(); }
  const std::string& me() { return env.localPeerId(); }
  // A message as if it had been stored earlier.
  std::string stored(const std::string& from, const std::string& to) {
    ChatMessage m = MessageStore::newMessage(from, "n", to, "body");
    messages().add(m);
    return m.id;
  }

  test::SessionEnv env;
  test::LogCapture log;
};

TEST_F(DirectMessagingTest, TheLimitIs5000UnitsAndAKnownKeyEncrypts) {
  auto exact = run_task(session().messaging().sendChatMessage(kPeer, std::string(5000, 'x')));
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(messages().get(**exact)->encrypted);  // no key pinned: the text as it is
  EXPECT_EQ(messages().get(**exact)->body, std::string(5000, 'x'));

  auto over = run_task(session().messaging().sendChatMessage(kPeer, std::string(5001, 'x')));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Message body is too long (5001 characters, max 5000)");
  // 2500 emoji are 5000 UTF-16 units; one more is over.
  std::string emoji;
  for (int i = 0; i < 2501; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(run_task(session().messaging().sendChatMessage(kPeer, emoji)).error(),
            "Message body is too long (5002 characters, max 5000)");

  session().peerKeys().keyVerified(kPeer, kPeerKey);
  auto sealed =
      run_task(session().messaging().sendChatMessage(kPeer, "secret", std::optional<std::string>("01REPLY")));
  ASSERT_TRUE(sealed.ok());
  const MessagePtr m = messages().get(**sealed);
  EXPECT_TRUE(m->encrypted);
  EXPECT_NE(m->body, "secret");
  EXPECT_EQ(m->replyTo, "01REPLY");
  Json open = env.core.run(
      "decrypt_from_peer",
      {{"remoteX25519PublicHex", kPeerKey}, {"remotePeerId", kPeer}, {"ciphertextHex", m->body}});
  EXPECT_EQ(open, "secret");

  session().peerKeys().keyVerified(kPeer, "not hex");
  auto refused = run_task(session().messaging().sendChatMessage(kPeer, "lost"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("encryption failed — message not sent: "));
  EXPECT_TRUE(log.contains("[crypto] encryption failed — message not sent:"));
  EXPECT_EQ(messages().size(), 2u);  // nothing stored for the refused ones
}

// A peer names message IDs; only this user's messages to that peer move.
TEST_F(DirectMessagingTest, ReceiptsMarkOnlyOwnMessagesToTheAcknowledgingPeer) {
  const std::string toPeer = stored(me(), kPeer);
  const std::string toOther = stored(me(), kOther);
  const std::string fromPeer = stored(kPeer, me());
  const std::string unknown = make_ulid();
  const Json receipt = {{"messageIds", {toPeer, toOther, fromPeer, unknown}}};

  run_task(handle_message_delivered(ctx(), kPeer, receipt));
  EXPECT_EQ(messages().deliveryState(*messages().get(toPeer), me()), DeliveryState::Delivered);
  EXPECT_EQ(messages().deliveryState(*messages().get(toOther), me()), DeliveryState::Queued);
  EXPECT_EQ(messages().deliveryState(*messages().get(fromPeer), me()), DeliveryState::None);

  const std::string readFirst = stored(me(), kPeer);  // read without a delivered receipt before
  run_task(handle_message_read(ctx(), kPeer, Json{{"messageIds", {readFirst, toOther}}}));
  EXPECT_EQ(messages().deliveryState(*messages().get(readFirst), me()), DeliveryState::Read);
  EXPECT_EQ(messages().deliveryState(*messages().get(toOther), me()), DeliveryState::Queued);

  // Foreign IDs by the thousand cannot push real sent marks out.
  const std::string sent = stored(me(), kPeer);
  messages().markSent(sent);
  for (int round = 0; round < 11; ++round) {
    Json ids = Json::array();
    for (int i = 0; i < 1000; ++i) ids.push_back(make_ulid());
    run_task(handle_message_delivered(ctx(), kPeer, Json{{"messageIds", ids}}));
  }
  EXPECT_EQ(messages().deliveryState(*messages().get(sent), me()), DeliveryState::Sent);
  ASSERT_TRUE(drain(std::chrono::seconds(10)));
  int status = -1;
  for (const Json& row : env.core.run("db_get_all_messages"))
    if (row["id"] == readFirst) status = row["deliveryStatus"];
  EXPECT_EQ(status, 3);
}

TEST_F(DirectMessagingTest, OnlyTheAuthorEditsOrDeletes) {
  const std::string mine = stored(me(), kPeer);
  const std::string theirs = stored(kPeer, me());
  const std::string peer8 = kPeer.substr(0, 8) + "...";

  struct Case {
    std::string id;
    bool changes;
  };
  for (const Case& c : {Case{mine, false}, Case{theirs, true}, Case{make_ulid(), false}}) {
    run_task(handle_message_edit(ctx(), kPeer, Json{{"messageId", c.id}, {"newBody", "edited"}}));
    const MessagePtr m = messages().get(c.id);
    EXPECT_EQ(m && m->body == "edited", c.changes) << c.id;
  }
  EXPECT_EQ(log.count("[webrtc] rejected message-edit from " + peer8 + " — not the original sender"), 1u);

  run_task(handle_message_deleted(ctx(), kPeer, Json{{"messageIds", {mine, theirs, make_ulid()}}}));
  EXPECT_TRUE(messages().get(mine));
  EXPECT_FALSE(messages().get(theirs));
  EXPECT_TRUE(messages().isDeleted(theirs));
  EXPECT_EQ(log.count("[webrtc] rejected message-deleted from " + peer8 + " — not the original sender"), 1u);

  // Own edits: the limit, and only own messages.
  EXPECT_EQ(run_task(session().messaging().sendEditMessage(kPeer, mine, std::string(5001, 'e'))).error(),
            "Message body is too long (5001 characters, max 5000)");
  EXPECT_FALSE(run_task(session().messaging().sendEditMessage(kPeer, theirs, "x")).ok());
  ASSERT_TRUE(run_task(session().messaging().sendEditMessage(kPeer, mine, "better")).ok());
  EXPECT_EQ(messages().get(mine)->body, "better");
  EXPECT_TRUE(messages().get(mine)->edited);
}

TEST_F(DirectMessagingTest, ReactionsToggleLocallyAndFollowThePeersAction) {
  const std::string id = stored(kPeer, me());
  session().messaging().sendReaction(kPeer, id, "👍");
  EXPECT_TRUE(session().reactions().has(id, "👍", me()));
  session().messaging().sendReaction(kPeer, id, "👍");
  EXPECT_FALSE(session().reactions().has(id, "👍", me()));

  run_task(handle_message_reaction(ctx(), kPeer, Json{{"messageId", id}, {"emoji", "🎉"}, {"action", "add"}}));
  EXPECT_TRUE(session().reactions().has(id, "🎉", kPeer));
  run_task(
      handle_message_reaction(ctx(), kPeer, Json{{"messageId", id}, {"emoji", "🎉"}, {"action", "remove"}}));
  EXPECT_FALSE(session().reactions().has(id, "🎉", kPeer));

  run_task(handle_set_disappearing_timer(ctx(), kPeer, Json{{"duration", 60000}}));
  EXPECT_TRUE(log.contains("[webrtc] peer " + kPeer.substr(0, 8) + " set disappearing timer to 60000ms"));
}

}  // namespace
}  // namespace tessaryn::client
