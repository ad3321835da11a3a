// The Session against a real discovery server and a hand-made remote peer:
// the link-open sequence, queueing and the flush, receiving and acknowledging
// chats, presence, connection state and switching servers.
#include <gtest/gtest.h>

#include <set>

#include "client/protocol/handler_context.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/ulid.hpp"
#include "client/session/direct_messaging.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"
#include "tests/session/session_fixture.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::run_task;

int stored_rows_with_id(test::InProcessCore& core, const std::string& id) {
  int n = 0;
  for (const Json& row : core.run("db_get_all_messages")) n += row["id"] == id ? 1 : 0;
  return n;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    remote.emplace(env.server->url());
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& line : log.lines()) std::cerr << "  log: " << line << "\n";
  }
  Session& session() { return *env.session; }
  // Both ends open: the remote's end may open before the session's.
  // The remote is made a contact once linked: a contact is dialled, and the
  // remote answers no crossing offers.
  bool linkUp() {
    if (!remote->dial(me()) ||
        !run_until([&] { return session().connectedPeerIds().contains(remote->peerId()); }, 10s))
      return false;
    session().contacts().add(remote->peerId(), "Remy");  // our name for it; it calls itself "Remote"
    return true;
  }
  const std::string& me() { return env.localPeerId(); }

  test::SessionEnv env;
  std::optional<test::RemotePeer> remote;
  test::LogCapture log;
};

TEST_F(SessionTest, AnOpenedLinkGetsServersPresenceAndTheQueuedMessagesInOrder) {
  const std::string peer = remote->peerId();
  auto first = run_task(session().messaging().sendChatMessage(peer, "first"));
  auto second = run_task(session().messaging().sendChatMessage(peer, "second"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(
      log.contains("[webrtc] cannot send message to " + peer.substr(0, 8) + "... — no open connection"));
  const MessagePtr queued = session().messages().get(**first);
  EXPECT_EQ(session().messages().deliveryState(*queued, me()), DeliveryState::Queued);

  ASSERT_TRUE(linkUp());
  ASSERT_TRUE(run_until([&] { return remote->receivedOfType("chat").size() == 2; }, 10s));
  std::vector<std::string> kinds;
  for (const Json& m : remote->received()) kinds.push_back(m["type"]);
  ASSERT_EQ(kinds, (std::vector<std::string>{"key-exchange", "cr-sync-request", "known-servers", "presence",
                                             "chat", "chat"}));
  EXPECT_EQ(remote->received()[1]["sinceVersion"], 0);
  EXPECT_EQ(remote->received()[2]["urls"][0], env.server->url());
  EXPECT_EQ(remote->received()[3]["status"], "online");
  auto chats = remote->receivedOfType("chat");
  EXPECT_EQ(chats[0]["message"]["id"], **first);
  EXPECT_EQ(chats[1]["message"]["body"], "second");
  EXPECT_EQ(chats[1]["message"]["encrypted"], false);  // no key pinned for the remote
  EXPECT_FALSE(chats[0]["message"].contains("replyTo"));
  for (const Json& m : remote->received()) EXPECT_EQ(m["v"], 1);
  EXPECT_TRUE(log.contains("[cr-sync] flushed 2 queued messages to " + peer.substr(0, 8) + "..."));
  EXPECT_EQ(session().messages().deliveryState(*queued, me()), DeliveryState::Sent);

  EXPECT_EQ(session().connectedPeerIds(), std::set<std::string>{peer});
  EXPECT_EQ(session().state()["connectedPeerIds"], Json::array({peer}));
  EXPECT_EQ(session().getPeerPresence(peer), "online");
  remote->send(me(), {{"type", "presence"}, {"status", "away"}});
  ASSERT_TRUE(run_until([&] { return session().getPeerPresence(peer) == "away"; }, 5s));
  // Each change of the local status reaches the linked peer once.
  env.presenceNow += 300000;
  session().localPresence().checkIdle();
  session().localPresence().activity();
  ASSERT_TRUE(run_until([&] { return remote->receivedOfType("presence").size() == 3; }, 5s));
  EXPECT_EQ(remote->receivedOfType("presence")[1]["status"], "away");
  EXPECT_EQ(remote->receivedOfType("presence")[2]["status"], "online");

  remote->send(me(), {{"type", "typing"}, {"isTyping", true}});
  ASSERT_TRUE(run_until([&] { return session().typingPeerIds().contains(peer); }, 5s));

  session().connMgr().get(peer)->closeWithReason("test over");
  EXPECT_TRUE(log.contains("[webrtc] data channel closed with " + peer.substr(0, 8) + "... (test over)"));
  EXPECT_EQ(session().getPeerPresence(peer), "offline");
  EXPECT_TRUE(session().connectedPeerIds().empty());
  EXPECT_TRUE(session().typingPeerIds().empty());
}

TEST_F(SessionTest, AContactsKnownServersJoinOnlyTheFirstTenWssOnesBesideTheUsersOwn) {
  ServerList servers(env.prefs, logger());
  ASSERT_TRUE(servers.addUserServer("wss://mine.example"));
  ASSERT_TRUE(linkUp());
  Json urls = Json::array({"wss://mine.example", "ws://plain.example", "wss://10.0.0.1"});
  for (int i = 0; i < 9; ++i) urls.push_back("wss://p" + std::to_string(i) + ".example");
  remote->send(me(), {{"type", "known-servers"}, {"urls", urls}});
  ASSERT_TRUE(run_until([&] { return servers.servers().size() > 2; }, 5s));
  std::vector<std::string> expected{env.server->url(), "wss://mine.example"};
  for (int i = 0; i < 7; ++i) expected.push_back("wss://p" + std::to_string(i) + ".example");
  EXPECT_EQ(servers.servers(), expected);
  EXPECT_EQ(servers.userServers(), std::vector<std::string>{"wss://mine.example"});
}

TEST_F(SessionTest, AReceivedChatIsAcknowledgedOnlyOnceStoredAndOnlyOnce) {
  const std::string peer = remote->peerId();
  int notified = 0;
  std::string preview;
  session().notifications().notifyMessage = [&](const std::string& title, const std::string& body) {
    ++notified;
    preview = title + ": " + body;
  };
  ASSERT_TRUE(linkUp());
  // Checked the moment the receipt arrives: the row must be on disk already.
  std::vector<int> rowsWhenAcknowledged;
  remote->onReceive = [&](const Json& m) {
    if (m.value("type", "") == "message-delivered")
      rowsWhenAcknowledged.push_back(stored_rows_with_id(env.core, m["messageIds"][0]));
  };
  const std::string id = make_ulid();
  const Json chat = test::chat_from(peer, me(), "hello there", id);
  remote->send(me(), chat);
  ASSERT_TRUE(run_until([&] { return rowsWhenAcknowledged.size() == 1; }, 10s));
  EXPECT_EQ(rowsWhenAcknowledged, std::vector<int>{1});
  EXPECT_EQ(remote->receivedOfType("message-delivered")[0]["messageIds"], Json::array({id}));
  ASSERT_TRUE(run_until([&] { return notified == 1; }, 5s));
  // The title is our name for the contact, not the one in the message.
  EXPECT_EQ(preview, "Remy: hello there");
  EXPECT_EQ((*session().messages().readAllUnread()).at(peer), 1);

  // A repeat gets no receipt and no notification; a new message behind it
  // on the same ordered link shows when the repeat has been handled (at the
  // end of the conversation's notification window).
  remote->send(me(), chat);
  const std::string next = make_ulid();
  remote->send(me(), test::chat_from(peer, me(), "and again", next));
  ASSERT_TRUE(run_until([&] { return rowsWhenAcknowledged.size() == 2; }, 10s));
  EXPECT_EQ(remote->receivedOfType("message-delivered")[1]["messageIds"], Json::array({next}));
  ASSERT_TRUE(run_until([&] { return notified == 2; }, 15s));
  EXPECT_EQ(preview, "Remy: and again");
  EXPECT_EQ(session().metrics().value("messages.duplicate"), 1);
}

// A burst is acknowledged in gathered receipts: one per message would pass
// the sender's limit of 60 a second and the rest would be dropped there.
TEST_F(SessionTest, ABurstOfChatsIsAcknowledgedInFewReceiptsThatNameEveryMessage) {
  const std::string peer = remote->peerId();
  ASSERT_TRUE(linkUp());
  constexpr int kBurst = 300;
  std::set<std::string> sent;
  for (int i = 0; i < kBurst; ++i) {
    const std::string id = make_ulid();
    sent.insert(id);
    remote->send(me(), test::chat_from(peer, me(), "burst " + std::to_string(i), id));
  }
  std::set<std::string> acknowledged;
  ASSERT_TRUE(run_until(
      [&] {
        acknowledged.clear();
        for (const Json& receipt : remote->receivedOfType("message-delivered"))
          for (const Json& id : receipt["messageIds"]) acknowledged.insert(id.get<std::string>());
        return acknowledged.size() == sent.size();
      },
      20s));
  EXPECT_EQ(acknowledged, sent);
  EXPECT_LT(remote->receivedOfType("message-delivered").size(), std::size_t{kBurst / 2});
}

// A peer that restarted offers a new SDP session while our link to its
// old connection still looks healthy: the new offer replaces that link at once.
TEST_F(SessionTest, AnOfferFromARestartedPeerReplacesItsStaleLink) {
  const std::string peer = remote->peerId();
  ASSERT_TRUE(linkUp());
  auto stale = session().connMgr().get(peer);
  remote->abandonLink(me());
  ASSERT_TRUE(remote->dial(me()));
  ASSERT_TRUE(run_until(
      [&] { return session().connMgr().get(peer) != stale && session().connectedPeerIds().contains(peer); },
      10s));
  EXPECT_TRUE(stale->isClosed());
  EXPECT_TRUE(log.contains("[webrtc] peer " + peer.substr(0, 8) +
                           "... offers a new connection — replacing its link"));
  const std::string id = make_ulid();
  remote->send(me(), test::chat_from(peer, me(), "after the restart", id));
  ASSERT_TRUE(run_until([&] { return remote->receivedOfType("message-delivered").size() == 1; }, 10s));
  EXPECT_EQ(remote->receivedOfType("message-delivered")[0]["messageIds"], Json::array({id}));
}

TEST_F(SessionTest, ADiscoveryOutageLeavesLinksOpenAndSwitchingNodeClosesThem) {
  const std::string peer = remote->peerId();
  ASSERT_TRUE(linkUp());
  env.server.reset();
  ASSERT_TRUE(run_until([&] { return !session().connected(); }, 10s));
  EXPECT_EQ(session().connectedPeerIds(), std::set<std::string>{peer});
  remote->send(me(), test::chat_from(peer, me(), "still here", make_ulid()));
  ASSERT_TRUE(run_until([&] { return remote->receivedOfType("message-delivered").size() == 1; }, 10s));

  test::DiscoveryServerProcess next;
  session().switchNode(next.url());
  EXPECT_TRUE(session().hopping());
  EXPECT_TRUE(session().connectedPeerIds().empty());
  EXPECT_EQ(session().state()["hopping"], true);
  EXPECT_EQ(env.prefs.get("tessaryn:preferred-server"), next.url());
  ASSERT_TRUE(run_until([&] { return session().connected(); }, 10s));
  EXPECT_FALSE(session().hopping());
  EXPECT_EQ(session().connectedServerUrl(), next.url());
  EXPECT_EQ(session().reconnectAttempt(), 0);
}

// A long history goes out in lists the receiver accepts (at most 1000 IDs).
TEST_F(SessionTest, ReadReceiptsListThePeersMessagesInPartsAndGroupReceiptsGoPerAuthor) {
  const std::string peer = remote->peerId();
  ASSERT_TRUE(linkUp());
  auto store = [&](const std::string& from, const std::string& to, const std::string& type = "text") {
    ChatMessage m = MessageStore::newMessage(from, "n", to, "body", false, type);
    session().messages().add(m);
    return m.id;
  };
  auto reads = [&] { return remote->receivedOfType("message-read"); };
  std::vector<std::string> ids;
  for (int i = 0; i < 1500; ++i) ids.push_back(store(peer, me()));
  store(peer, me(), "file-offer");  // offers are never listed
  store(me(), peer);                // nor own messages
  session().messaging().sendReadReceipts(peer);
  ASSERT_TRUE(run_until([&] { return reads().size() == 2; }, 10s));
  std::vector<std::string> listed;
  for (const Json& read : reads())
    for (const Json& id : read["messageIds"]) listed.push_back(id);
  EXPECT_EQ(reads()[0]["messageIds"].size(), 1000u);
  EXPECT_EQ(listed, ids);

  const std::string absent = std::string(64, 'd');
  session().groups().addIfUnknown(Group{"01GROUPA", "a", {me(), peer, absent}, me(), std::nullopt});
  session().groups().addIfUnknown(Group{"01GROUPB", "b", {me(), peer}, me(), std::nullopt});
  const std::string first = store(peer, "01GROUPA");
  store(absent, "01GROUPA");  // no link: nothing for that author
  store(me(), "01GROUPA");
  const std::string second = store(peer, "01GROUPA");
  store(me(), "01GROUPB");  // only the local user wrote here
  session().messaging().sendGroupReadReceipts("01GROUPB");
  session().messaging().sendGroupReadReceipts("01GROUPA");
  ASSERT_TRUE(run_until([&] { return reads().size() == 3; }, 10s));
  EXPECT_EQ(reads()[2]["messageIds"], Json::array({first, second}));
}

}  // namespace
}  // namespace tessaryn::client
