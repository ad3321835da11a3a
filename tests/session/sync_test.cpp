// History and change sync between an engine (the real core and stores) and
// peers played by the test: the answers to a history request and what a
// history answer may add, the checks of a received change list, and a
// budget cut that the next request resumes exactly (both against a second
// real core as the identity's other device), and the coalesced push.
#include <gtest/gtest.h>

#include <set>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/ulid.hpp"
#include "client/session/change_sync.hpp"
#include "client/session/history_sync.hpp"
#include "client/stores/message_store.hpp"
#include "tests/session/handler_fixture.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::LinkedPeer;
using test::LogCapture;
using test::run_task;

// Feeds change lists and history messages to an engine and checks what reaches its core, its
// stores and its peers. Change lists from the second core skip the network: a test reads them with
// db_get_changes_since and hands them to handleResponse under the engine's own peer id, as if from
// the same identity. Requests, history answers and pushes involve a LinkedPeer instead. The state
// shared between rounds is engine.crSync, which holds the other side's site id and the last
// version seen; tests seed it with version 0 before the first response. kOther is a third identity
// that no peer here plays.
const std::string kOther = std::string(63, 'c') + "2";

// colVersion is a Json so that a test can pass a value of the wrong type, such as the string "1".
Json change(const std::string& table, std::int64_t version, const std::string& val, Json colVersion = 1) {
  return {{"table", table},
          {"pk", "'01ID'"},
          {"cid", "body"},
          {"val", val},
          {"colVersion", std::move(colVersion)},
          {"dbVersion", version},
          {"siteId", "AB"},
          {"cl", 1},
          {"seq", 0}};
}

// The outer dbVersion stays 0 in each response built here, yet the tests expect lastSeenVersion to
// advance: progress is taken from the changes themselves.
Json response(Json changes) {
  return {{"type", "cr-sync-response"}, {"changes", std::move(changes)}, {"dbVersion", 0}};
}

// An engine with the sync handlers in their slots and one linked peer.
struct SyncFixture : ::testing::Test {
  SyncFixture() {
    sync.registerHandlers(engine.dispatcher);
    peer.linkTo(engine);
    // This is the only contact in the engine's core, so a test can count contacts to show that a
    // synced change added none.
    engine.stores.contacts.add(peer.peerId(), "Pat");
  }
  LogCapture log;
  test::InProcessCore device;  // the identity's other device; the engine's core attaches after it
  test::HandlerHost engine;
  // Built from engine.ctx, so it must be declared after engine; it is then also destroyed before
  // it.
  ChangeSync sync{engine.ctx};
  LinkedPeer peer;
};

TEST(ChangeChecks, OnlyMessageChangesWithinTheLimitsPassAndACutKeepsWholeVersions) {
  LogCapture log;
  const std::string peer(64, 'a');
  // One of the four passes. Version 3 names another table, version 5 has a val of 5001 characters
  // where 5000 still passes, and version 6 has a string as its colVersion.
  const Json mixed =
      Json::array({change("contacts", 3, "x"), change("messages", 4, "ok"),
                   change("messages", 5, std::string(5001, 'v')), change("messages", 6, "bad", "1")});
  CheckedChanges checked = check_changes(mixed, peer, 2);
  ASSERT_EQ(checked.kept.size(), 1u);
  EXPECT_EQ(checked.kept[0]["dbVersion"], 4);
  // Version 6 was rejected but still counts as seen. Otherwise the next request would fetch the
  // same bad changes again.
  EXPECT_EQ(checked.lastSeenVersion, 6);
  EXPECT_TRUE(log.contains("[cr-sync] rejected change for disallowed table \"contacts\""));
  EXPECT_TRUE(log.contains("[cr-sync] rejected change with oversized val field"));

  // Three changes per version, each costing 8 + 6 + 4 + 5000 + 20 = 5038: the
  // budget passes in the 70th version, which is left whole for the next request.
  Json big = Json::array();
  // The fixed parts of the cost are the lengths of "messages" (8), the pk with its quotes (6) and
  // "body" (4). After 69 versions the sum is 207 * 5038 = 1,042,866 and after 70 it would be
  // 1,057,980, so the budget lies between the two.
  for (int version = 11; version <= 160; ++version)
    for (int i = 0; i < 3; ++i) big.push_back(change("messages", version, std::string(5000, 'b')));
  checked = check_changes(big, peer, 10);
  EXPECT_EQ(checked.kept.size(), 69u * 3);
  EXPECT_EQ(checked.kept.back()["dbVersion"], 79);
  // The 69th version is 11 + 68 = 79. Unlike a rejected change, a cut one does not count as seen,
  // so a request from 79 starts again at version 80 with all three of its changes.
  EXPECT_EQ(checked.lastSeenVersion, 79);
  EXPECT_TRUE(
      log.contains("rejected oversized changeset (" + std::to_string(450 * 5038) + " bytes) from aaaaaaaa"));
}

TEST(ChangeSync, ABudgetCutIsResumedByTheNextRequestWithNoChangeTwiceAndNoneMissing) {
  test::InProcessCore device;  // the identity's other device; the engine's core attaches after it
  test::HandlerHost engine;
  ChangeSync sync(engine.ctx);
  std::set<std::string> written;
  // The bodies alone come to 300 * 4000 = 1,200,000 characters, more than one budget holds, so at
  // least two rounds are needed.
  for (int i = 0; i < 300; ++i) {
    ChatMessage m =
        MessageStore::newMessage(engine.peerId(), "Me", kOther, std::string(4000, char('a' + i % 26)));
    written.insert(m.id);
    device.run("db_add_message", {{"message", m.toJson()}});
  }
  const std::string deviceSite = device.run("db_get_site_id");
  const std::string localSite = engine.core.run("db_get_site_id");
  engine.crSync[engine.peerId()] = CrSyncState{deviceSite, 0};

  std::set<std::string> applied;  // table, pk, cid and version of every change applied
  int rounds = 0;
  // The limit of ten ends the test if the position ever stops advancing. The break comes before
  // the increment, so rounds counts only the requests that returned changes.
  for (; rounds < 10; ++rounds) {
    // Read afresh in each round, because handleResponse moves it; this is how a cut list is
    // resumed.
    const std::int64_t since = engine.crSync[engine.peerId()].lastSeenVersion;
    const Json changes =
        device.run("db_get_changes_since", {{"peerSiteId", localSite}, {"sinceVersion", since}});
    if (changes.empty()) break;
    // Runs the check on the same list and position to learn which changes are kept. This has to
    // come before handleResponse, which moves the position. An insert that finds its key already
    // present means that a change came through in two rounds.
    for (const Json& c : check_changes(changes, engine.peerId(), since).kept)
      EXPECT_TRUE(
          applied.insert(c["pk"].get<std::string>() + c["cid"].get<std::string>() + c["dbVersion"].dump())
              .second)
          << "applied twice";
    run_task(sync.handleResponse(engine.peerId(), response(changes)));
  }
  EXPECT_GE(rounds, 2) << "the budget never cut";
  // A full list from version 0 gives the expected total, so a change lost at a cut would leave the
  // set smaller.
  EXPECT_EQ(applied.size(),
            device.run("db_get_changes_since", {{"peerSiteId", localSite}, {"sinceVersion", 0}}).size());
  std::set<std::string> stored;
  for (const Json& row : engine.core.run("db_get_all_messages")) stored.insert(row["id"].get<std::string>());
  EXPECT_EQ(stored, written);
  // The position saved in the core must match the one in memory, or a later start would resume
  // from a different version.
  EXPECT_EQ(engine.core.run("db_get_cr_sync_states")[0]["lastSeenVersion"],
            engine.crSync[engine.peerId()].lastSeenVersion);
}

TEST(ChangeSync, SyncedMessagesOlderThanTheNewestInMemoryShowInTheirConversationAtOnce) {
  test::InProcessCore device;
  test::HandlerHost engine;
  ChangeSync sync(engine.ctx);
  MessageStore& messages = engine.stores.messages;
  const ChatMessage older = MessageStore::newMessage(engine.peerId(), "Me", kOther, "from the other device");
  device.run("db_add_message", {{"message", older.toJson()}});
  // Made after the older message but added first, so the synced one has to be placed ahead of a
  // message already in memory.
  const ChatMessage newer = MessageStore::newMessage(engine.peerId(), "Me", kOther, "written here later");
  ASSERT_TRUE(messages.add(newer));
  engine.crSync[engine.peerId()] = CrSyncState{device.run("db_get_site_id"), 0};

  const Json changes = device.run("db_get_changes_since",
                                  {{"peerSiteId", engine.core.run("db_get_site_id")}, {"sinceVersion", 0}});
  run_task(sync.handleResponse(engine.peerId(), response(changes)));
  auto conversation = messages.conversation(engine.peerId(), kOther);
  ASSERT_EQ(conversation->size(), 2u);
  EXPECT_EQ((*conversation)[0]->id, older.id);
  EXPECT_EQ((*conversation)[0]->body, "from the other device");
  EXPECT_EQ((*conversation)[1]->id, newer.id);
}

TEST_F(SyncFixture, OversizedChangeListsOtherTablesAndOtherIdentitiesGetNothingApplied) {
  // The linked peer has an identity of its own, unlike the device whose changes are delivered
  // under the engine's id.
  LinkedPeer& other = peer;
  const ChatMessage written =
      MessageStore::newMessage(engine.peerId(), "Me", kOther, "from the other device");
  device.run("db_add_message", {{"message", written.toJson()}});
  engine.crSync[engine.peerId()] = CrSyncState{device.run("db_get_site_id"), 0};
  const Json real = device.run("db_get_changes_since",
                               {{"peerSiteId", engine.core.run("db_get_site_id")}, {"sinceVersion", 0}});
  ASSERT_FALSE(real.empty());

  // 10 001 changes that would each apply are refused whole.
  Json tooMany = Json::array();
  // Repeats the real changes in turn until there are 10001, so the count is the only ground for
  // refusal.
  for (std::size_t i = 0; tooMany.size() < 10001; ++i) tooMany.push_back(real[i % real.size()]);
  run_task(sync.handleResponse(engine.peerId(), response(tooMany)));
  EXPECT_TRUE(log.contains("rejected oversized cr-sync-response (10001 changes) from " +
                           engine.peerId().substr(0, 8)));
  // A list refused whole leaves the position at 0, so its changes can still be requested again.
  EXPECT_EQ(engine.crSync[engine.peerId()].lastSeenVersion, 0);
  EXPECT_TRUE(engine.core.run("db_get_all_messages").empty());

  // A change for another table is dropped with its line, ahead of the message's own.
  Json mixed = Json::array({real[0]});
  mixed[0]["table"] = "contacts";
  for (const Json& c : real) mixed.push_back(c);
  run_task(sync.handleResponse(engine.peerId(), response(mixed)));
  EXPECT_TRUE(log.contains("[cr-sync] rejected change for disallowed table \"contacts\""));
  const Json stored = engine.core.run("db_get_all_messages");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"].get<std::string>(), std::string(written.id));
  const Json contacts = engine.core.run("db_get_contacts");  // the fixture's contact alone
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0]["peerId"], peer.peerId());
  EXPECT_GT(engine.crSync[engine.peerId()].lastSeenVersion, 0);

  // Another identity's change request is answered with a history request.
  engine.deliver(other.peerId(), Json{{"type", "cr-sync-request"}, {"siteId", "AB"}, {"sinceVersion", 0}});
  ASSERT_TRUE(other.waitFor("sync-request"));
  EXPECT_EQ(other.ofKind("sync-request")[0]["conversationWith"], engine.peerId());
  EXPECT_TRUE(other.ofKind("cr-sync-response").empty());
  // Even a change for the allowed table must leave no sync state behind when it comes from another
  // identity.
  engine.deliver(other.peerId(), response(Json::array({change("messages", 1, "x")})));
  EXPECT_FALSE(engine.crSync.contains(other.peerId()));
}

TEST_F(SyncFixture, HistoryAnswersListWhatIsMissingAndAcceptOnlyTheSendersConversation) {
  const std::string me = engine.peerId();
  const Group shared{make_ulid(), "shared", {me, peer.peerId()}, me, std::nullopt};
  const Group apart{make_ulid(), "apart", {me, kOther}, me, std::nullopt};
  engine.stores.groups.addIfUnknown(shared);
  engine.stores.groups.addIfUnknown(apart);
  std::vector<std::string> ids;
  // In order: ids[0] and ids[1] are the two directions of the peer's conversation, ids[2] is in
  // the group it shares, ids[3] is in a group it is not in, and ids[4] is between the engine and
  // kOther. The peer says it knows ids[0], so only ids[1] and ids[2] are due.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {me, peer.peerId()}, {peer.peerId(), me}, {kOther, shared.id}, {me, apart.id}, {me, kOther}}) {
    ChatMessage m = MessageStore::newMessage(from, "n", to, "text");
    ids.push_back(m.id);
    engine.stores.messages.add(m);
  }
  // The requester names itself in conversationWith, since the conversation is seen from the
  // answering side.
  engine.deliver(peer.peerId(),
                 Json{{"type", "sync-request"}, {"conversationWith", peer.peerId()}, {"knownIds", {ids[0]}}});
  ASSERT_TRUE(peer.waitFor("sync-response"));
  std::vector<std::string> answered;
  const Json answer = peer.ofKind("sync-response")[0];
  for (const Json& m : answer["messages"]) answered.push_back(m["id"]);
  EXPECT_EQ(answered, (std::vector<std::string>{ids[1], ids[2]}));

  // A request naming a third peer is refused.
  engine.deliver(peer.peerId(),
                 Json{{"type", "sync-request"}, {"conversationWith", kOther}, {"knownIds", Json::array()}});
  EXPECT_TRUE(log.contains("rejected invalid sync-request from"));

  // An answer: 3 already held, 2 new of the conversation, 1 of a group apart and 1 between others skipped.
  Json messages = Json::array();
  for (int i = 0; i < 3; ++i) messages.push_back(engine.stores.messages.get(ids[i])->wireForm());
  const ChatMessage fresh = MessageStore::newMessage(peer.peerId(), "p", me, "new");
  const ChatMessage inGroup = MessageStore::newMessage(kOther, "o", shared.id, "group");
  messages.push_back(fresh.wireForm());
  messages.push_back(inGroup.wireForm());
  messages.push_back(MessageStore::newMessage(kOther, "o", apart.id, "not shared").wireForm());
  messages.push_back(MessageStore::newMessage(kOther, "o", me, "not theirs").wireForm());
  const std::size_t before = engine.stores.messages.size();
  engine.deliver(peer.peerId(), Json{{"type", "sync-response"}, {"messages", messages}});
  // Seven messages were sent, but the store grows by two. The two skipped ones appear in neither
  // count of the log line.
  ASSERT_TRUE(run_until([&] { return engine.stores.messages.size() == before + 2; }, 10s));
  EXPECT_TRUE(engine.stores.messages.get(fresh.id) && engine.stores.messages.get(inGroup.id));
  EXPECT_TRUE(
      log.contains("[cr-sync] sync-response from " + peer.peerId().substr(0, 8) + ": 2 new, 3 duplicate"));
  // Messages gained through history do not count as unread, although one of them is addressed to
  // the local user.
  EXPECT_TRUE(engine.stores.messages.readAllUnread()->empty());
  // Flushed first, so that the empty list below does not just mean that a receipt is still on its
  // way.
  ASSERT_TRUE(peer.flush());
  EXPECT_TRUE(peer.ofKind("message-delivered").empty());
}

TEST(ChangeSync, TriggersWithin200MsMakeOnePushToTheOwnDevice) {
  LogCapture log;
  test::HandlerHost engine;
  LinkedPeer twin;  // plays the identity's other device
  twin.linkTo(engine);
  // Taking the twin's id makes the linked peer count as the same identity, which is what a push
  // looks for.
  engine.localPeerId = twin.peerId();
  ChangeSync sync(engine.ctx, {.push = 200ms, .firstRetry = 10ms});
  for (int i = 0; i < 3; ++i) {
    sync.pushToOwnDevices();
    // The condition never holds, so this simply runs the loop for 30 ms. The three triggers fall
    // at about 0, 30 and 60 ms, well inside the 200 ms window.
    run_until([] { return false; }, 30ms);
  }
  ASSERT_TRUE(twin.waitFor("cr-sync-push"));
  // Waits twice the window, so a second push would have gone out before the count is checked.
  run_until([] { return false; }, 400ms);
  EXPECT_EQ(twin.ofKind("cr-sync-push").size(), 1u);
  EXPECT_EQ(log.count("pushed sync notification to same-identity device"), 1u);
}

}  // namespace
}  // namespace tessaryn::client
