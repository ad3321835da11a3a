// Direct messaging through the Session's own handler context on a real
// database: the length limit, encryption, receipts that only mark what this
// user sent to the acknowledging peer, author checks of edits and deletions,
// reactions and the disappearing-timer note. The plaintext rules run on the
// handler host: a message queued before any key exchange, and plain chats
// from peers whose key is or is not known.
#include "client/session/direct_messaging.hpp"

#include <gtest/gtest.h>

#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/retry_scheduler.hpp"  // peer8
#include "client/runtime/ulid.hpp"
#include "client/session/key_exchange.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "tests/session/handler_fixture.hpp"
#include "tests/session/session_fixture.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::run_task;

// 64 characters like the IDs of real peers. Log lines carry just the first eight, here "bbbbbbbb"
// against "cccccccc" for kOther, so a line about one peer can't be taken for the other.
const std::string kPeer = std::string(63, 'b') + "1";
const std::string kOther = std::string(63, 'c') + "2";
const std::string kPeerKey = std::string(62, '4') + "2a";  // any 32 bytes serve as an agreement key

class DirectMessagingTest : public ::testing::Test {
 protected:
  // Runs before each test body. The accessors below dereference env.session, so they are for use
  // from the test bodies, after this call, and not from a constructor.
  void SetUp() override { env.start(); }
  Session& session() { return *env.session; }
  HandlerContext& ctx() { return session().handlerContext(); }
  MessageStore& messages() { return session().messages(); }
  const std::string& me() { return env.localPeerId(); }
  // A message as if it had been stored earlier.
  std::string stored(const std::string& from, const std::string& to) {
    // Goes straight into the store, past the length limit, the encryption and the send path. With
    // no send attempted, an own message made this way stays Queued until a receipt or markSent
    // moves it.
    ChatMessage m = MessageStore::newMessage(from, "n", to, "body");
    messages().add(m);
    return m.id;
  }

  test::SessionEnv env;
  // Built together with the fixture, before SetUp starts the session, so lines logged during the
  // start are captured too.
  test::LogCapture log;
};

TEST_F(DirectMessagingTest, TheLimitIs5000UnitsAndAKnownKeyEncrypts) {
  // The outcome has two layers: the result, which may hold an error, and inside it an optional
  // message ID. That is why the ID is read with a double dereference, and why ok() is asserted
  // first.
  auto exact = run_task(session().messaging().sendChatMessage(kPeer, std::string(5000, 'x')));
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(messages().get(**exact)->encrypted);  // no key pinned: the text as it is
  EXPECT_EQ(messages().get(**exact)->body, std::string(5000, 'x'));

  auto over = run_task(session().messaging().sendChatMessage(kPeer, std::string(5001, 'x')));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Message body is too long (5001 characters, max 5000)");
  // 2500 emoji are 5000 UTF-16 units; one more is over.
  std::string emoji;
  // One emoji is 4 bytes in UTF-8, one code point and a surrogate pair in UTF-16. 2501 of them are
  // 10004 bytes or 5002 units, so the number in the error text proves which count is used.
  for (int i = 0; i < 2501; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(run_task(session().messaging().sendChatMessage(kPeer, emoji)).error(),
            "Message body is too long (5002 characters, max 5000)");

  // From here on the same peer has a key. The sending call is no different from the first one; the
  // pinned key alone decides that the body is stored sealed.
  session().peerKeys().keyVerified(kPeer, kPeerKey);
  auto sealed =
      run_task(session().messaging().sendChatMessage(kPeer, "secret", std::optional<std::string>("01REPLY")));
  ASSERT_TRUE(sealed.ok());
  const MessagePtr m = messages().get(**sealed);
  EXPECT_TRUE(m->encrypted);
  EXPECT_NE(m->body, "secret");
  EXPECT_EQ(m->replyTo, "01REPLY");
  // The peer's private key is not needed to open the text: both ends of a key agreement derive the
  // same secret, so the local core can reopen what it sealed, given the same peer ID and public
  // key.
  Json open = env.core.run(
      "decrypt_from_peer",
      {{"remoteX25519PublicHex", kPeerKey}, {"remotePeerId", kPeer}, {"ciphertextHex", m->body}});
  EXPECT_EQ(open, "secret");

  // A key is on record but unusable. Sending must then fail as a whole; falling back to the plain
  // text, as for a peer without a key, would put a message in the clear that the user expects to
  // be sealed.
  session().peerKeys().keyVerified(kPeer, "not hex");
  auto refused = run_task(session().messaging().sendChatMessage(kPeer, "lost"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("encryption failed — message not sent: "));
  EXPECT_TRUE(log.contains("[crypto] encryption failed — message not sent:"));
  // Five sends were tried: the 5000 units and "secret" are stored, while the 5001 units, the emoji
  // and "lost" left no record behind.
  EXPECT_EQ(messages().size(), 2u);  // nothing stored for the refused ones
}

// A peer names message IDs; only this user's messages to that peer move.
TEST_F(DirectMessagingTest, ReceiptsMarkOnlyOwnMessagesToTheAcknowledgingPeer) {
  // Three stored messages cover the ways author and recipient can differ, and a fourth ID belongs
  // to no message. One receipt names them together, so a single foreign entry must neither move
  // nor block the others.
  const std::string toPeer = stored(me(), kPeer);
  const std::string toOther = stored(me(), kOther);
  const std::string fromPeer = stored(kPeer, me());
  const std::string unknown = make_ulid();
  const Json receipt = {{"messageIds", {toPeer, toOther, fromPeer, unknown}}};

  run_task(handle_message_delivered(ctx(), kPeer, receipt));
  EXPECT_EQ(messages().deliveryState(*messages().get(toPeer), me()), DeliveryState::Delivered);
  EXPECT_EQ(messages().deliveryState(*messages().get(toOther), me()), DeliveryState::Queued);
  // The delivery state is asked from this user's side. For a message someone else wrote there is
  // nothing to track, so the answer is None and not Queued.
  EXPECT_EQ(messages().deliveryState(*messages().get(fromPeer), me()), DeliveryState::None);

  // A read receipt has to work on a message still in Queued, since the delivered receipt may be
  // lost or arrive later. Naming toOther again checks that the read handler applies the same
  // ownership rule.
  const std::string readFirst = stored(me(), kPeer);  // read without a delivered receipt before
  run_task(handle_message_read(ctx(), kPeer, Json{{"messageIds", {readFirst, toOther}}}));
  EXPECT_EQ(messages().deliveryState(*messages().get(readFirst), me()), DeliveryState::Read);
  EXPECT_EQ(messages().deliveryState(*messages().get(toOther), me()), DeliveryState::Queued);

  // Foreign IDs by the thousand cannot push real sent marks out.
  const std::string sent = stored(me(), kPeer);
  // The mark to protect is set first, then 11 rounds of 1000 unknown IDs follow, 11000 in total.
  // If the store kept a delivery entry for unknown IDs in a bounded table, this flood could evict
  // the real one and the state would drop back from Sent.
  messages().markSent(sent);
  for (int round = 0; round < 11; ++round) {
    Json ids = Json::array();
    for (int i = 0; i < 1000; ++i) ids.push_back(make_ulid());
    run_task(handle_message_delivered(ctx(), kPeer, Json{{"messageIds", ids}}));
  }
  EXPECT_EQ(messages().deliveryState(*messages().get(sent), me()), DeliveryState::Sent);
  // The check below reads database rows and not the in-memory store, so outstanding writes have to
  // land first.
  ASSERT_TRUE(drain(std::chrono::seconds(10)));
  // Stays -1 if no row has the ID, so a message missing from the database fails the test just as a
  // wrong status does. The row must hold 3, the stored form of Read.
  int status = -1;
  for (const Json& row : env.core.run("db_get_all_messages"))
    if (row["id"] == readFirst) status = row["deliveryStatus"];
  EXPECT_EQ(status, 3);
}

TEST_F(DirectMessagingTest, OnlyTheAuthorEditsOrDeletes) {
  const std::string mine = stored(me(), kPeer);
  const std::string theirs = stored(kPeer, me());
  // The shortened form these two log lines use: eight characters and three dots. The local name
  // hides the peer8 function inside this test.
  const std::string peer8 = kPeer.substr(0, 8) + "...";

  struct Case {
    std::string id;
    bool changes;
  };
  // The edit comes from kPeer each time, so just the message kPeer wrote may change. The last ID
  // is unknown: the lookup gives null, which is why the body is compared behind a null check.
  for (const Case& c : {Case{mine, false}, Case{theirs, true}, Case{make_ulid(), false}}) {
    run_task(handle_message_edit(ctx(), kPeer, Json{{"messageId", c.id}, {"newBody", "edited"}}));
    const MessagePtr m = messages().get(c.id);
    EXPECT_EQ(m && m->body == "edited", c.changes) << c.id;
  }
  // Exactly one line for three edits: it belongs to the message this user wrote. An edit of an
  // unknown ID has no author to compare with and is dropped without this line.
  EXPECT_EQ(log.count("[webrtc] rejected message-edit from " + peer8 + " — not the original sender"), 1u);

  // Authorship is checked per ID and not per list: the entry kPeer wrote goes, although the same
  // list names one it may not touch. The store also remembers the ID as deleted, beyond merely
  // lacking the message.
  run_task(handle_message_deleted(ctx(), kPeer, Json{{"messageIds", {mine, theirs, make_ulid()}}}));
  EXPECT_TRUE(messages().get(mine));
  EXPECT_FALSE(messages().get(theirs));
  EXPECT_TRUE(messages().isDeleted(theirs));
  EXPECT_EQ(log.count("[webrtc] rejected message-deleted from " + peer8 + " — not the original sender"), 1u);

  // Own edits: the limit, and only own messages.
  EXPECT_EQ(run_task(session().messaging().sendEditMessage(kPeer, mine, std::string(5001, 'e'))).error(),
            "Message body is too long (5001 characters, max 5000)");
  EXPECT_FALSE(run_task(session().messaging().sendEditMessage(kPeer, theirs, "x")).ok());
  // The refused 5001-unit edit left the message as it was, so a valid edit still goes through. It
  // changes the body in place under the same ID and sets the edited flag.
  ASSERT_TRUE(run_task(session().messaging().sendEditMessage(kPeer, mine, "better")).ok());
  EXPECT_EQ(messages().get(mine)->body, "better");
  EXPECT_TRUE(messages().get(mine)->edited);
}

TEST_F(DirectMessagingTest, ReactionsToggleLocallyAndFollowThePeersAction) {
  const std::string id = stored(kPeer, me());
  // The call carries no action: the current state decides. The first call finds no reaction of
  // this user and adds one, the identical second call finds it and takes it away.
  session().messaging().sendReaction(kPeer, id, "👍");
  EXPECT_TRUE(session().reactions().has(id, "👍", me()));
  session().messaging().sendReaction(kPeer, id, "👍");
  EXPECT_FALSE(session().reactions().has(id, "👍", me()));

  // A peer's reaction names its action, so the handler sets a state and doesn't toggle. Toggling
  // here would let the two sides drift apart after one lost message.
  run_task(handle_message_reaction(ctx(), kPeer, Json{{"messageId", id}, {"emoji", "🎉"}, {"action", "add"}}));
  EXPECT_TRUE(session().reactions().has(id, "🎉", kPeer));
  run_task(
      handle_message_reaction(ctx(), kPeer, Json{{"messageId", id}, {"emoji", "🎉"}, {"action", "remove"}}));
  EXPECT_FALSE(session().reactions().has(id, "🎉", kPeer));

  run_task(handle_set_disappearing_timer(ctx(), kPeer, Json{{"duration", 60000}}));
  EXPECT_TRUE(log.contains("[webrtc] peer " + kPeer.substr(0, 8) + " set disappearing timer to 60000ms"));
}

// The engine's own direct messaging on the handler host.
struct PlaintextTest : ::testing::Test {
  // Without the registration the dispatcher slots are empty, and a delivered chat would be dropped
  // before reaching the rules under test.
  PlaintextTest() { register_direct_messaging_handlers(engine.dispatcher); }

  // A known-keys row for the peer ("" for none), then the session-start load.
  void pin(const std::string& peerId, const std::string& key) {
    // The row has to be in the database before load runs, because load is what brings known keys
    // into peerKeys. With an empty key the load still runs, so both kinds of case pass through the
    // same start.
    if (!key.empty()) engine.core.run("db_save_known_key", {{"peerId", peerId}, {"x25519Public", key}});
    run_task(engine.peerKeys.load(engine.peerId(), engine.stores.messages));
  }
  std::string open(const std::string& peerId, const std::string& ciphertext) {
    const Json plain = engine.core.run(
        "decrypt_from_peer",
        {{"remoteX25519PublicHex", kPeerKey}, {"remotePeerId", peerId}, {"ciphertextHex", ciphertext}});
    // An answer that isn't a string becomes "", so a failed decryption shows up as a plain
    // mismatch in the calling test.
    return plain.is_string() ? plain.get<std::string>() : "";
  }

  test::HandlerHost engine{"Ada"};
  // Built from engine.ctx, so engine has to stay declared above it: members are constructed in
  // declaration order and destroyed in reverse.
  DirectMessaging messaging{engine.ctx};
  test::LogCapture log;
};

TEST_F(PlaintextTest, AMessageQueuedBeforeTheKeyExchangeIsSealedAtFlushWhenTheKeyIsKnownByThen) {
  struct Case {
    const char* what;
    bool keyExchanged;  // the peer's key exchange arrived before the flush
    bool sealed;
  };
  const std::vector<Case> cases = {
      {"the key arrived before the flush", true, true},
      {"no key yet", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new peer per case keeps the chats and log lines of one case out of the next, although the
    // engine is shared.
    test::LinkedPeer bob;
    // The peer is not linked yet and has no key, so the message is stored unencrypted and waits in
    // the queue.
    auto id = run_task(messaging.sendChatMessage(bob.peerId(), "written before any key"));
    ASSERT_TRUE(id.ok() && *id);
    ASSERT_FALSE(engine.stores.messages.get(**id)->encrypted);

    // The order is the point: link, then perhaps the key, then the flush. The stored copy was
    // plain, so a sealed chat on the wire shows that the decision is taken again at flush time,
    // under the unchanged message ID.
    bob.linkTo(engine);
    if (c.keyExchanged) engine.deliver(bob.peerId(), test::key_exchange(bob.keys, kPeerKey));
    messaging.flushQueued(bob.peerId());
    ASSERT_TRUE(bob.waitFor("chat"));
    const Json chat = bob.ofKind("chat")[0]["message"];
    EXPECT_EQ(chat["id"], **id);
    EXPECT_EQ(chat["encrypted"], c.sealed);
    if (c.sealed) {
      EXPECT_EQ(open(bob.peerId(), chat["body"]), "written before any key");
    } else {
      EXPECT_EQ(chat["body"], "written before any key");
    }
    EXPECT_TRUE(engine.stores.messages.isSent(**id));
    EXPECT_TRUE(log.contains("[cr-sync] flushed 1 queued messages to " + peer8(bob.peerId())));
    // Flushed once: a second opening finds nothing queued.
    messaging.flushQueued(bob.peerId());
    ASSERT_TRUE(bob.flush());
    EXPECT_EQ(bob.ofKind("chat").size(), 1u);
  }
}

TEST_F(PlaintextTest, APlainChatFromAPeerWithAKnownKeyIsRefusedAndCounted) {
  struct Case {
    const char* what;
    std::string pinned;  // the known-keys row, "" for none
    bool sealed;
    bool toGroup;
    bool stored;
  };
  // Refusal needs three things at once: a real pinned key, an unsealed body and a direct
  // recipient. Each later row takes one of them away, and the message is stored. The rotation row
  // shows that the kPendingKeyExchange marker doesn't count as a key.
  const std::vector<Case> cases = {
      {"plain from a peer with a pinned key", kPeerKey, false, false, false},
      {"sealed from a peer with a pinned key", kPeerKey, true, false, true},
      {"plain from a peer without a key", "", false, false, true},
      {"plain from a peer known only by a rotation", kPendingKeyExchange, false, false, true},
      {"plain to a group the peer shares", kPeerKey, false, true, true},
  };
  // A running total, since the engine and its metrics live through the whole loop. The first case
  // raises it to 1 and the later ones must leave it there.
  double refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestKeyPair bob;
    pin(bob.peerId(), c.pinned);
    // A stranger's chat would be stopped by the sender rules before the plaintext rule could see
    // it, so the peer has to be a contact.
    engine.stores.contacts.add(bob.peerId(), "Bob");
    std::string to = engine.peerId();
    if (c.toGroup)
      to = run_task(engine.stores.groups.create("Team", {engine.peerId(), bob.peerId()}, bob.peerId())).id;
    std::string body = "hello";
    if (c.sealed)
      body = engine.core.run(
          "encrypt_for_peer",
          {{"remoteX25519PublicHex", kPeerKey}, {"remotePeerId", bob.peerId()}, {"plaintext", body}});
    const ChatMessage m = MessageStore::newMessage(bob.peerId(), "Bob", to, body, c.sealed);
    engine.deliver(bob.peerId(), Json{{"type", "chat"}, {"message", m.wireForm()}});
    // Both the store and the database are checked below, so the writes the handler started have to
    // finish first.
    ASSERT_TRUE(drain(10s));

    EXPECT_EQ(engine.stores.messages.get(m.id) != nullptr, c.stored);
    EXPECT_EQ(engine.core.run("db_get_messages", {{"peerId1", bob.peerId()}, {"peerId2", to}}).size(),
              c.stored ? 1u : 0u);
    if (!c.stored) ++refused;
    EXPECT_EQ(engine.stores.metrics.value("webrtc.refused_plaintext"), refused);
    EXPECT_EQ(log.contains("[webrtc] refused plaintext message from " + peer8(bob.peerId()) +
                           " — its key is known"),
              !c.stored);
  }
}

}  // namespace
}  // namespace tessaryn::client
