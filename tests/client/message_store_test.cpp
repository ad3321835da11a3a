// The message store on a real database through the in-process core: adds
// and refusals, delivery codes, edits, deletions, clearing, expiry, bounds,
// eviction and loading.
#include "client/stores/message_store.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "client/runtime/clock.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/ulid.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "client/stores/reaction_store.hpp"
#include "tests/client/in_process_core.hpp"
#include "tests/client/store_fixture.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::run_task;
using test::StoreSet;

// Runs the message store against a real database and compares what it answers from memory with the
// rows and deleted IDs read back through core commands. Most changes take effect in memory at once
// and reach the database through work on the loop, so tests call drain() before they look at
// stored rows. Rows put straight into the database stand for earlier history and come in through
// loadAll() or loadNew(). A few tests attach no core, which makes every command fail and shows how
// the store behaves without its database.
const std::string kMe = std::string(58, 'a') + "a1b2c3";
const std::string kPeer = std::string(64, 'b');

ChatMessage text_from(const std::string& sender, const std::string& recipient, const std::string& body) {
  return MessageStore::newMessage(sender, "name-" + sender.substr(0, 4), recipient, body);
}

// Asks the database, not the store, by walking through all message rows. The answer is the row's
// delivery code, or -1 when there is no row; stored() relies on real codes being zero or more.
int stored_status(test::InProcessCore& core, const std::string& id) {
  for (const Json& row : core.run("db_get_all_messages"))
    if (row["id"] == id) return row["deliveryStatus"].get<int>();
  return -1;
}

bool stored(test::InProcessCore& core, const std::string& id) { return stored_status(core, id) >= 0; }

bool listed_deleted(test::InProcessCore& core, const std::string& id) {
  for (const Json& deleted : core.run("db_get_deleted_message_ids"))
    if (deleted == id) return true;
  return false;
}

TEST(MessageStore, AddPersistsAndRefusesDuplicatesAndDeletedIds) {
  test::InProcessCore core;
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  ChatMessage first = text_from(kMe, kPeer, "hello");
  const std::string id = first.id;
  ASSERT_TRUE(messages.add(first));
  EXPECT_FALSE(messages.add(first));
  EXPECT_EQ(stores.metrics.value("messages.received"), 1);
  EXPECT_EQ(stores.metrics.value("messages.duplicate"), 1);
  // add() returns before its row is written. Without this drain the checks below could read the
  // database too early.
  ASSERT_TRUE(drain(10s));
  EXPECT_TRUE(stored(core, id));
  // Plain text is indexed for search as soon as it is added.
  EXPECT_EQ(core.run("db_search_messages", {{"query", "hello"}}).size(), 1u);

  ASSERT_TRUE(messages.remove(id));
  // The ID is already gone, so a second removal reports that nothing was removed.
  EXPECT_FALSE(messages.remove(id));
  ASSERT_TRUE(drain(10s));
  EXPECT_FALSE(stored(core, id));
  EXPECT_TRUE(listed_deleted(core, id));
  EXPECT_FALSE(messages.add(first));  // a deleted ID, silently
  // Still 1: refusing a deleted ID is not counted as a duplicate, unlike the second add() above,
  // which raised the counter from 0 to 1.
  EXPECT_EQ(stores.metrics.value("messages.duplicate"), 1);
  EXPECT_EQ(messages.size(), 0u);
}

TEST(MessageStore, StatusMarksRaiseThePersistedCodeOncePerChange) {
  test::InProcessCore core;
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  ChatMessage a = text_from(kMe, kPeer, "one");
  ChatMessage b = text_from(kMe, kPeer, "two");
  ASSERT_TRUE(messages.add(a));
  ASSERT_TRUE(messages.add(b));
  // The state depends on who is looking. The sender sees an unsent message as queued, while the
  // other side, who did not send it, sees no state at all.
  EXPECT_EQ(messages.deliveryState(*messages.get(a.id), kMe), DeliveryState::Queued);
  EXPECT_EQ(messages.deliveryState(*messages.get(a.id), kPeer), DeliveryState::None);
  ASSERT_TRUE(drain(10s));

  messages.markSent(a.id);
  ASSERT_TRUE(drain(10s));
  EXPECT_EQ(stored_status(core, a.id), 1);
  EXPECT_EQ(messages.deliveryState(*messages.get(a.id), kMe), DeliveryState::Sent);

  // Read without delivered first: read, delivered and sent at once, code 3.
  messages.markRead({b.id});
  EXPECT_TRUE(messages.isSent(b.id));
  EXPECT_EQ(messages.deliveryState(*messages.get(b.id), kMe), DeliveryState::Read);
  ASSERT_TRUE(drain(10s));
  EXPECT_EQ(stored_status(core, b.id), 3);

  // Message a climbs one step at a time, from code 1 after markSent() to code 2 here, whereas b
  // went straight to 3.
  messages.markDelivered({a.id});
  ASSERT_TRUE(drain(10s));
  EXPECT_EQ(stored_status(core, a.id), 2);
  // A repeat changes nothing, notifies nothing and sends no command.
  const auto version = messages.observable.getVersion();
  messages.markDelivered({a.id, b.id});
  messages.markRead({b.id});
  EXPECT_EQ(messages.observable.getVersion(), version);
  // Checked without a drain in between, so a status write started by the repeated marks would
  // still be counted as a running task.
  EXPECT_EQ(running_tasks(), 0u);

  messages.markFailed(a.id);
  EXPECT_EQ(messages.deliveryState(*messages.get(a.id), kMe), DeliveryState::Failed);
  // A failure covers the earlier marks instead of replacing them: once it is cleared, a shows as
  // delivered again, not as queued.
  messages.clearFailed(a.id);
  EXPECT_EQ(messages.deliveryState(*messages.get(a.id), kMe), DeliveryState::Delivered);
}

TEST(MessageStore, ANoteToSelfShowsNoStateUntilSent) {
  test::InProcessCore core;
  StoreSet stores(core);
  ChatMessage note = text_from(kMe, kMe, "remember");
  ASSERT_TRUE(stores.messages.add(note));
  // Sender and recipient are the same here. A message to somebody else would show as queued at
  // this point.
  EXPECT_EQ(stores.messages.deliveryState(*stores.messages.get(note.id), kMe), DeliveryState::None);
  stores.messages.markSent(note.id);
  EXPECT_EQ(stores.messages.deliveryState(*stores.messages.get(note.id), kMe), DeliveryState::Sent);
  ASSERT_TRUE(drain(5s));
}

TEST(MessageStore, EditInvalidatesTheCachedPlaintextAndPersists) {
  test::InProcessCore core;
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  ChatMessage sealed = MessageStore::newMessage(kPeer, "Bob", kMe, "c1phertext", true);
  ASSERT_TRUE(messages.add(sealed));
  // This is the store's own record and not a copy: the edit further down shows up through the same
  // pointer, in edited and editedAt.
  MessagePtr record = messages.get(sealed.id);
  messages.cachePlaintext(*record, "old text");
  EXPECT_EQ(messages.cachedPlaintext(*record), "old text");
  ASSERT_TRUE(messages.edit(sealed.id, "n3wcipher", true));
  // The cached text was made from the old body. If it survived the edit, readers would go on
  // seeing "old text" for a body that has changed.
  EXPECT_FALSE(messages.cachedPlaintext(*record));
  EXPECT_TRUE(record->edited);
  ASSERT_TRUE(drain(10s));
  for (const Json& row : core.run("db_get_all_messages")) {
    EXPECT_EQ(row["body"], "n3wcipher");
    EXPECT_EQ(row["edited"], true);
    EXPECT_EQ(row["editedAt"], *record->editedAt);
  }
  // Editing an ID the store does not hold answers false and creates nothing.
  EXPECT_FALSE(messages.edit("01UNKNOWN", "x"));
}

TEST(MessageStore, DeleteConversationRemembersEveryIdAndLeavesOtherConversations) {
  test::InProcessCore core;
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  const std::string other = std::string(64, 'c');
  std::vector<std::string> ids;
  // Each round adds one message in either direction, so the deletion has to find three sent and
  // three received ones.
  for (int i = 0; i < 3; ++i) {
    ChatMessage out = text_from(kMe, kPeer, "out");
    ChatMessage in = text_from(kPeer, kMe, "in");
    ids.push_back(out.id);
    ids.push_back(in.id);
    ASSERT_TRUE(messages.add(out));
    ASSERT_TRUE(messages.add(in));
  }
  ChatMessage kept = text_from(kMe, other, "elsewhere");
  ASSERT_TRUE(messages.add(kept));
  ASSERT_TRUE(drain(10s));

  // The two parties are given in the opposite order to the conversation() call below; the pair
  // names the same conversation either way.
  messages.deleteConversation(kPeer, kMe);
  EXPECT_TRUE(messages.conversation(kMe, kPeer)->empty());
  // Seven messages were added and six belonged to the deleted conversation, which leaves the one
  // sent to the other peer.
  EXPECT_EQ(messages.size(), 1u);
  ASSERT_TRUE(drain(10s));
  for (const std::string& id : ids) {
    EXPECT_TRUE(messages.isDeleted(id));
    EXPECT_TRUE(listed_deleted(core, id));
    EXPECT_FALSE(stored(core, id));
    ChatMessage again = text_from(kMe, kPeer, "again");
    // A new message that carries a deleted ID is refused whatever its body, so a late copy cannot
    // bring the conversation back.
    again.id = id;
    EXPECT_FALSE(messages.add(again));
  }
  EXPECT_TRUE(stored(core, kept.id));
}

TEST(MessageStore, ClearAllForgetsMessagesAndDeletedIdsEverywhere) {
  test::InProcessCore core;
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  ChatMessage gone = text_from(kMe, kPeer, "gone");
  ChatMessage kept = text_from(kMe, kPeer, "kept");
  ASSERT_TRUE(messages.add(gone));
  ASSERT_TRUE(messages.add(kept));
  ASSERT_TRUE(drain(10s));
  messages.remove(gone.id);
  // There is no drain after remove(), so its database work may still be under way when the clear
  // begins. The list of deleted IDs must end up empty all the same, in memory and on disk.
  messages.clearAll();
  EXPECT_EQ(messages.size(), 0u);
  EXPECT_FALSE(messages.isDeleted(gone.id));
  ASSERT_TRUE(drain(10s));
  EXPECT_TRUE(core.run("db_get_all_messages").empty());
  EXPECT_TRUE(core.run("db_get_deleted_message_ids").empty());
  // Nothing is remembered as deleted: synchronisation may bring it back.
  EXPECT_TRUE(messages.add(gone));
  ASSERT_TRUE(drain(10s));
}

TEST(MessageStore, AnExpiredMessageGoesWithinOneSweep) {
  test::InProcessCore core;
  StoreSet stores(core, 50ms);
  MessageStore& messages = stores.messages;
  // The expiry lies 100 ms ahead, so add() still accepts the message and it falls due while the
  // loop runs. The second message is given no expiry and has to survive the same sweeps.
  ChatMessage brief =
      MessageStore::newMessage(kMe, "Me", kPeer, "soon gone", false, "text", "", now_ms() + 100);
  ChatMessage lasting = MessageStore::newMessage(kMe, "Me", kPeer, "stays");
  ASSERT_TRUE(messages.add(brief));
  ASSERT_TRUE(messages.add(lasting));
  run_task(messages.loadAll());  // starts the sweep
  ASSERT_TRUE(run_until([&] { return messages.get(brief.id) == nullptr; }, 5s));
  // Expiry leaves the same trace as a deletion: the ID is remembered in memory and, after the
  // drain, in the database.
  EXPECT_TRUE(messages.isDeleted(brief.id));
  EXPECT_NE(messages.get(lasting.id), nullptr);
  ASSERT_TRUE(drain(10s));
  EXPECT_TRUE(listed_deleted(core, brief.id));
}

TEST(MessageStore, TheOldestOf10001SentIdsLosesItsMarkAndIsQueuedAgain) {
  test::InProcessCore core;
  // The last argument is the delivery code of the rows, and 1 means sent. The store keeps 10000
  // sent marks, so loading 10001 such rows pushes out the first one: ids[0] loses its mark and
  // ids[1] keeps it.
  std::vector<std::string> ids = test::insert_message_rows(core, 10001, kMe, kPeer, 1);
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  run_task(messages.loadAll());
  ASSERT_EQ(messages.size(), 10001u);
  EXPECT_FALSE(messages.isSent(ids.front()));
  EXPECT_TRUE(messages.isSent(ids[1]));
  EXPECT_EQ(messages.deliveryState(*messages.get(ids.front()), kMe), DeliveryState::Queued);
  // Without its mark the oldest message looks unsent, so it is the single entry offered for
  // sending again.
  auto queued = messages.queued(kMe, kPeer);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued.front()->id, ids.front());

  // The same through mark sent (no core: the status writes fail quietly).
  test::LogCapture quiet;
  StoreSet fresh;
  // Marks can be set for IDs that have no message. From id-0 to id-10000 there are 10001 of them,
  // one more than the bound, so only id-0 drops out.
  for (int i = 0; i < 10001; ++i) fresh.messages.markSent("id-" + std::to_string(i));
  EXPECT_FALSE(fresh.messages.isSent("id-0"));
  EXPECT_TRUE(fresh.messages.isSent("id-1"));
  EXPECT_TRUE(fresh.messages.isSent("id-10000"));
}

TEST(MessageStore, Loading60000MessagesKeeps55000AfterOneIdleEviction) {
  test::InProcessCore core;
  test::insert_message_rows(core, 60000, kPeer, kMe, 0);
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  test::LogCapture log;
  run_task(messages.loadAll(), 60s);
  // Eviction runs later, when the loop is idle, so the size is waited for instead of being checked
  // right after loading. One run drops 5000 messages: 60000 - 5000 = 55000.
  ASSERT_TRUE(run_until([&] { return messages.size() == 55000; }, 30s));
  run_for(50ms);
  EXPECT_EQ(messages.size(), 55000u);  // one run does not schedule another
  EXPECT_EQ(log.count("[db] evicted 5000 oldest messages from memory cache"), 1u);
  EXPECT_TRUE(log.contains("[db] loaded 60000 messages from SQLite"));
  // The conversation list has to shrink with the store; otherwise evicted messages would stay
  // reachable and keep their memory.
  EXPECT_EQ(messages.conversation(kMe, kPeer)->size(), 55000u);

  ASSERT_TRUE(messages.add(text_from(kPeer, kMe, "one more")));
  // The next add schedules another run: 5000 of the 55001 go.
  ASSERT_TRUE(run_until([&] { return messages.size() == 50001; }, 30s));
  ASSERT_TRUE(drain(30s));
}

TEST(MessageStore, LoadNewInsertsRowsInOrderWithoutPersistingThemAgain) {
  test::InProcessCore core;
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  ChatMessage mine = text_from(kMe, kPeer, "mine");
  ASSERT_TRUE(messages.add(mine));
  ASSERT_TRUE(drain(10s));
  // These rows go into the database directly and the store is not told, so it can learn of them
  // only through loadNew(). The code 2 stands for delivered.
  std::vector<std::string> ids = test::insert_message_rows(core, 3, kPeer, kMe, 2);
  run_task(messages.loadNew());
  auto conversation = messages.conversation(kMe, kPeer);
  ASSERT_EQ(conversation->size(), 4u);
  EXPECT_TRUE(std::is_sorted(conversation->begin(), conversation->end(),
                             [](const MessagePtr& x, const MessagePtr& y) { return x->id < y->id; }));
  // Only the add() of the first message counts as received; the three loaded rows leave the
  // counter alone. The conversation still holds 1 + 3 = 4 messages.
  EXPECT_EQ(stores.metrics.value("messages.received"), 1);
  EXPECT_EQ(messages.deliveryState(*messages.get(ids[0]), kPeer), DeliveryState::Delivered);
}

TEST(MessageStore, ReactionsOfADeletedMessageComeBackAfterARestart) {
  // Declared outside the inner block so that the directory outlives the first core and the second
  // one can open the same database.
  test::TempDir dir;
  std::string id;
  {
    test::InProcessCore core(dir.path());
    StoreSet stores(core);
    ChatMessage m = text_from(kMe, kPeer, "react to me");
    id = m.id;
    ASSERT_TRUE(stores.messages.add(m));
    ASSERT_TRUE(stores.reactions.add(id, "👍", kPeer));
    ASSERT_TRUE(drain(10s));
    ASSERT_TRUE(stores.messages.remove(id));
    // The reactions leave memory together with their message.
    EXPECT_FALSE(stores.reactions.ofMessage(id));
    ASSERT_TRUE(drain(10s));
  }
  test::InProcessCore core(dir.path());
  StoreSet stores(core);
  run_task(stores.messages.loadAll());
  // Removing the message did not remove the stored reaction, so a fresh set of stores finds it
  // again even though the message itself stays deleted.
  EXPECT_EQ(stores.reactions.ofMessage(id), (Json{{"👍", {kPeer}}}));
}

TEST(MessageStore, SnapshotsAreReusedBetweenChangesAndGroupMessagesAreFiledTwice) {
  test::InProcessCore core;
  StoreSet stores(core);
  Group group;
  group.id = make_ulid();
  group.name = "team";
  ASSERT_TRUE(stores.groups.addIfUnknown(group));
  ASSERT_TRUE(stores.messages.add(text_from(kMe, kPeer, "direct")));
  auto first = stores.messages.conversation(kMe, kPeer);
  // Both sides are pointers, so this checks for the very same snapshot object. It also shows that
  // the order of the two parties does not matter.
  EXPECT_EQ(stores.messages.conversation(kPeer, kMe), first);
  ASSERT_TRUE(stores.messages.add(text_from(kPeer, group.id, "to the group")));
  auto second = stores.messages.conversation(kMe, kPeer);
  // The new message belongs to another conversation, yet this snapshot is replaced too: reuse
  // lasts only until the next change to the store.
  EXPECT_NE(second, first);
  // A snapshot already handed out is left as it was, so a reader may keep using it while the store
  // moves on.
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(stores.messages.groupConversation(group.id)->size(), 1u);
  // The same message is found under the group and also under the pair of its sender and the group
  // ID.
  EXPECT_EQ(stores.messages.conversation(kPeer, group.id)->size(), 1u);
  ASSERT_TRUE(drain(5s));
}

// A group's messages may arrive before the group does, and may outlive it.
TEST(MessageStore, EarlyGroupMessagesAreRefiledAndRemovalFindsThemAfterTheGroupIsGone) {
  test::InProcessCore core;
  StoreSet stores(core);
  const Group group{make_ulid(), "team", {kMe, kPeer}, kPeer, std::nullopt};
  const ChatMessage early = text_from(kPeer, group.id, "before the invite");
  ASSERT_TRUE(stores.messages.add(early));
  // The recipient is not known to be a group yet, so the message is accepted but not listed under
  // the group.
  EXPECT_TRUE(stores.messages.groupConversation(group.id)->empty());

  ASSERT_TRUE(stores.groups.addIfUnknown(group));
  // This has to come after the group is known. It moves the early message into the group's list;
  // the later one is filed there by add() itself, which makes two.
  stores.messages.refileGroup(group.id);
  const ChatMessage later = text_from(kPeer, group.id, "after the invite");
  ASSERT_TRUE(stores.messages.add(later));
  EXPECT_EQ(stores.messages.groupConversation(group.id)->size(), 2u);

  // From here on the group store can no longer tell that this ID is a group. Removing the early
  // message must still take it out of the group's list and leave the later one.
  stores.groups.remove(group.id);
  ASSERT_TRUE(stores.messages.remove(early.id));
  ASSERT_EQ(stores.messages.groupConversation(group.id)->size(), 1u);
  EXPECT_EQ(stores.messages.groupConversation(group.id)->front()->id, later.id);
  ASSERT_TRUE(drain(5s));
}

TEST(MessageStore, NamesFallBackToMessagesThenToAPlaceholder) {
  test::InProcessCore core;
  StoreSet stores(core);
  // kMe is 58 times the letter a followed by a1b2c3, and the placeholder shows those last six
  // characters.
  EXPECT_EQ(stores.messages.nameOrPlaceholder(kMe), "Unknown (a1b2c3)");
  ASSERT_TRUE(stores.messages.add(MessageStore::newMessage(kMe, "Alice", kPeer, "hi")));
  EXPECT_EQ(stores.messages.nameOf(kMe), "Alice");
  // A name taken in this way wins over the one carried by a message, so "Alice B." replaces
  // "Alice".
  stores.messages.takeNames(Json::array({{{"peerId", kMe}, {"displayName", "Alice B."}}}));
  EXPECT_EQ(stores.messages.nameOrPlaceholder(kMe), "Alice B.");
  ASSERT_TRUE(drain(5s));
}

TEST(MessageStore, ABlankSearchAnswersNothingWithoutTheCore) {
  StoreSet stores;  // no core attached: a command call would fail
  auto result = run_task(stores.messages.search("   ", 20));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, Json::array());
  // This query is not blank after trimming, so it goes on to the command and fails. That proves
  // the empty answer above came without a call and was not a hidden error.
  EXPECT_FALSE(run_task(stores.messages.search(" x ", 20)).ok());
}

// A received message may only be acknowledged once its row is on disk.
TEST(MessageStore, ADurableAddEndsOnceTheRowIsStoredAndTellsRepeatsApart) {
  test::InProcessCore core;
  StoreSet stores(core);
  ChatMessage m = text_from(kPeer, kMe, "kept");
  EXPECT_EQ(run_task(stores.messages.addDurably(m)), AddOutcome::Stored);
  EXPECT_TRUE(stored(core, m.id));  // no drain: the row was there when the task ended
  EXPECT_EQ(run_task(stores.messages.addDurably(m)), AddOutcome::Repeat);
  ASSERT_TRUE(stores.messages.remove(m.id));
  // A deleted message answers Repeat as well, not NotStored: the caller can tell "already dealt
  // with" from "could not be written".
  EXPECT_EQ(run_task(stores.messages.addDurably(m)), AddOutcome::Repeat);
}

TEST(MessageStore, AMessageWhoseStoringFailsThreeTimesIsMarkedFailed) {
  StoreSet stores;  // without a core every attempt fails
  test::LogCapture log;
  ChatMessage m = text_from(kMe, kPeer, "lost");
  // True only means the message was accepted into memory; the failing writes come afterwards on
  // the loop.
  ASSERT_TRUE(stores.messages.add(m));
  ChatMessage received = text_from(kPeer, kMe, "lost too");
  EXPECT_EQ(run_task(stores.messages.addDurably(received)), AddOutcome::NotStored);
  ASSERT_TRUE(drain(10s));
  EXPECT_EQ(stores.messages.deliveryState(*stores.messages.get(m.id), kMe), DeliveryState::Failed);
  // Counted once per message and not once per attempt: one for the plain add and one for the
  // durable add.
  EXPECT_EQ(stores.metrics.value("messages.persist_failed"), 2);
  EXPECT_TRUE(log.contains("[db] persist failed (attempt 1/3), retrying: shell not available"));
  EXPECT_TRUE(log.contains("[db] persist failed (attempt 2/3), retrying:"));
  EXPECT_TRUE(log.contains("[db] failed to persist message after 3 attempts:"));
}

TEST(MessageStore, UnreadCountersReplaceTheirMapOnEveryChange) {
  StoreSet stores;
  auto before = stores.messages.readAllUnread();
  stores.messages.incrementUnread(kPeer);
  stores.messages.incrementUnread(kPeer);
  auto after = stores.messages.readAllUnread();
  // These are pointers to two separate maps. A reader that holds the old one does not see it
  // change.
  EXPECT_NE(before, after);
  EXPECT_EQ(after->at(kPeer), 2);
  stores.messages.clearUnread(kPeer);
  stores.messages.clearUnread(kPeer);
  // Two increments and the first clear make three changes; the second clear finds nothing to
  // remove and does not notify.
  EXPECT_EQ(stores.messages.unread_observable.getVersion(), 3u);
}

// Views and the bridge re-read only the conversations a change names.
TEST(MessageStore, EachChangeNamesTheConversationsItTouched) {
  test::InProcessCore core;
  StoreSet stores(core);
  MessageStore& messages = stores.messages;
  const std::string other = std::string(64, 'c');
  std::vector<std::optional<std::vector<std::string>>> seen;
  // The list of changed conversations has to be read inside the callback, because it is gone once
  // notifying ends.
  auto unsubscribe = messages.observable.subscribe([&] { seen.push_back(messages.changedConversations()); });
  ChatMessage toPeer = text_from(kMe, kPeer, "one");
  ChatMessage toOther = text_from(kMe, other, "two");
  const std::vector<std::string> peerKey{direct_conversation_key(kMe, kPeer)};
  const std::vector<std::string> otherKey{direct_conversation_key(kMe, other)};

  struct Step {
    const char* name;
    std::function<void()> change;
    std::optional<std::vector<std::string>> keys;
  };
  // The steps share one store and build on each other, so their order matters: messages must be
  // added before they are marked, and each deletion needs its message still present. No value, as
  // in the last step, means that everything may have changed.
  const std::vector<Step> steps{
      {"add", [&] { messages.add(toPeer); }, peerKey},
      {"add another", [&] { messages.add(toOther); }, otherKey},
      {"mark sent", [&] { messages.markSent(toOther.id); }, otherKey},
      {"mark delivered", [&] { messages.markDelivered({toPeer.id}); }, peerKey},
      {"mark read",
       [&] {
         messages.markRead({toPeer.id, toOther.id});
       },
       std::vector<std::string>{peerKey[0], otherKey[0]}},
      {"mark failed", [&] { messages.markFailed(toOther.id); }, otherKey},
      {"edit", [&] { messages.edit(toPeer.id, "uno"); }, peerKey},
      {"delete", [&] { messages.remove(toPeer.id); }, peerKey},
      {"delete conversation", [&] { messages.deleteConversation(kMe, other); }, otherKey},
      {"clear all", [&] { messages.clearAll(); }, std::nullopt},
  };
  for (const auto& step : steps) {
    seen.clear();
    step.change();
    // Each step must notify exactly once, even mark read, which touches two conversations in a
    // single call.
    ASSERT_EQ(seen.size(), 1u) << step.name;
    EXPECT_EQ(seen[0], step.keys) << step.name;
  }
  EXPECT_EQ(messages.changedConversations(), std::nullopt) << "only valid while notifying";
  unsubscribe();
}

}  // namespace
}  // namespace tessaryn::client
