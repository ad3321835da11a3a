// The metrics, reaction, group and contact stores on a real database through
// the in-process core.
#include <gtest/gtest.h>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/ulid.hpp"
#include "tests/client/in_process_core.hpp"
#include "tests/client/store_fixture.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::run_task;
using test::StoreSet;

// Drives the client stores and checks both what they hold in memory and what reaches storage. The
// metrics tests need only a Preferences file; the others start an InProcessCore and build a
// StoreSet after it. A store call changes memory at once and leaves its database command to a
// task, so drain has to run before the rows are read with core.run. Where loading matters, a
// second StoreSet on the same core shows what survives without the first one's memory.
const std::string kMe(64, 'a');
const std::string kPeer(64, 'b');
const std::string kOther(64, 'c');

// Identity commands land separately; the tests needing them wait for them.
#define REQUIRE_COMMAND(core, name) \
  if (!(core).hasCommand(name)) GTEST_SKIP() << name << " is not registered yet"

// Encrypting at rest needs a loaded identity, so tests that expect encrypted group keys call this
// before any store writes one.
void unlock_identity(test::InProcessCore& core) {
  core.run("setup_identity",
           {{"username", "store-tests"}, {"password", "correct horse battery"}, {"displayName", "Me"}});
}

TEST(MetricsStore, StoredPairsLoadAndANonNumberIsDropped) {
  test::TempDir dir;
  Preferences prefs(dir / "preferences.json");
  // Of the five entries only two are a name with a number: "7" is text, 3 is not a name, and
  // "junk" is not a pair. The bad ones are dropped singly and do not spoil the rest.
  ASSERT_TRUE(
      prefs
          .set(
              kMetricsKey,
              R"([["messages.sent", 4], ["webrtc.rejected", "7"], [3, 1], "junk", ["crypto.key_exchanges", 2.5]])")
          .ok());
  {
    // The inner scope matters: the counters are written when metrics is destroyed, and the file is
    // checked after that.
    MetricsStore metrics(prefs);
    EXPECT_EQ(metrics.value("messages.sent"), 4);
    EXPECT_EQ(metrics.value("crypto.key_exchanges"), 2.5);
    EXPECT_EQ(metrics.counters().size(), 2u);
    metrics.count("messages.sent");
    metrics.count("webrtc.rate_limited", 3);
    // Loading does not raise the version; the two count calls do, once each.
    EXPECT_EQ(metrics.observable.getVersion(), 2u);
  }  // saved at shutdown
  // Both sides are parsed, so spacing does not matter but order does: the pairs come out sorted by
  // name. messages.sent is the stored 4 plus the default step of 1.
  EXPECT_EQ(
      Json::parse(*prefs.get(kMetricsKey)),
      Json::parse(R"([["crypto.key_exchanges", 2.5], ["messages.sent", 5], ["webrtc.rate_limited", 3]])"));

  // Text that does not parse as JSON gives a store with no counters instead of an error.
  ASSERT_TRUE(prefs.set(kMetricsKey, "{broken").ok());
  MetricsStore empty(prefs);
  EXPECT_TRUE(empty.counters().empty());
}

TEST(MetricsStore, ThePeriodicSaveWritesWhileRunning) {
  test::TempDir dir;
  Preferences prefs(dir / "preferences.json");
  MetricsStore metrics(prefs);
  metrics.startPeriodicSave(5ms);
  metrics.count("messages.received", 2);
  // metrics is still alive here, so the value can only come from the periodic save and not from
  // the one at destruction.
  ASSERT_TRUE(run_until([&] { return prefs.get(kMetricsKey).has_value(); }, 2s));
  EXPECT_EQ(*prefs.get(kMetricsKey), R"([["messages.received",2]])");
}

TEST(ReactionStore, RepeatsAreRefusedAndTheLastRemovalDropsTheMessage) {
  test::InProcessCore core;
  StoreSet stores(core);
  ReactionStore& reactions = stores.reactions;
  // add answers true only for a new combination of message, emoji and peer, so the same emoji from
  // kMe further down counts as new.
  EXPECT_TRUE(reactions.add("m1", "👍", kPeer));
  EXPECT_FALSE(reactions.add("m1", "👍", kPeer));
  EXPECT_TRUE(reactions.add("m1", "🎉", kMe));
  EXPECT_TRUE(reactions.add("m1", "👍", kMe));
  // Peers are listed in the order they reacted, kPeer before kMe, not sorted.
  EXPECT_EQ(reactions.ofMessage("m1"), (Json{{"👍", {kPeer, kMe}}, {"🎉", {kMe}}}));
  ASSERT_TRUE(drain(10s));
  // Four adds with one refused leave three rows.
  EXPECT_EQ(core.run("db_get_all_reactions").size(), 3u);

  EXPECT_FALSE(reactions.remove("m1", "❤️", kPeer));
  EXPECT_TRUE(reactions.remove("m1", "👍", kPeer));
  EXPECT_TRUE(reactions.remove("m1", "👍", kMe));
  EXPECT_TRUE(reactions.remove("m1", "🎉", kMe));
  // Once the last reaction is gone the message has no entry at all, rather than an empty object.
  EXPECT_FALSE(reactions.ofMessage("m1"));
  EXPECT_FALSE(reactions.has("m1", "🎉", kMe));
  ASSERT_TRUE(drain(10s));
  EXPECT_TRUE(core.run("db_get_all_reactions").empty());
}

TEST(GroupStore, LoadTurnsAnEmptyCreatorIntoNoneAndMemberRemovalPersists) {
  test::InProcessCore core;
  const std::string id = make_ulid();
  // No creatorPeerId is passed, and the row is written before the stores exist, so they can learn
  // of the group only through load.
  core.run("db_create_group", {{"id", id}, {"name", "team"}, {"members", {kMe, kPeer, kOther}}});
  StoreSet stores(core);
  test::LogCapture log;
  run_task(stores.groups.load());
  ASSERT_TRUE(stores.groups.isGroup(id));
  // A missing creator must show as an unset optional; an empty string would look like a real peer
  // ID to callers that test for presence.
  EXPECT_FALSE(stores.groups.get(id)->creatorPeerId);
  EXPECT_TRUE(log.contains("[db] loaded 1 groups"));

  stores.groups.removeMember(id, kOther);
  EXPECT_EQ(stores.groups.get(id)->members.size(), 2u);
  const auto version = stores.groups.observable.getVersion();
  stores.groups.removeMember("01UNKNOWNGROUP", kOther);  // changes and sends nothing
  // The one running task belongs to the removal from the known group. A count of 2 would mean the
  // unknown group sent a command too. This has to be read before drain, which lets the tasks
  // finish.
  EXPECT_EQ(running_tasks(), 1u);
  EXPECT_EQ(stores.groups.observable.getVersion(), version);
  ASSERT_TRUE(drain(10s));
  EXPECT_EQ(core.run("db_get_groups")[0]["members"].size(), 2u);

  stores.groups.remove(id);
  ASSERT_TRUE(drain(10s));
  EXPECT_TRUE(core.run("db_get_groups").empty());
}

TEST(GroupStore, APlaintextKeyRowIsLoadedAndRewrittenEncryptedOnce) {
  test::InProcessCore core;
  REQUIRE_COMMAND(core, "encrypt_at_rest");
  unlock_identity(core);
  const std::string id = make_ulid();
  const std::string plain_key(64, 'f');
  core.run("db_create_group", {{"id", id}, {"name", "old"}, {"members", {kMe}}});
  // Writing through the command instead of the store puts the key in the row unencrypted, as the
  // load below must be able to read it.
  core.run("db_save_group_key", {{"groupId", id}, {"symmetricKey", plain_key}});
  {
    StoreSet stores(core);
    run_task(stores.groups.load());
    EXPECT_EQ(stores.groups.keyOf(id), plain_key);
  }
  const std::string rewritten = core.run("db_get_all_group_keys")[0]["symmetricKey"];
  EXPECT_NE(rewritten, plain_key);
  {
    StoreSet stores(core);
    run_task(stores.groups.load());
    EXPECT_EQ(stores.groups.keyOf(id), plain_key);
  }
  // Each encryption uses a fresh nonce, so encrypting the same key again would give different
  // text. Equal text therefore proves that the second load left the row alone.
  EXPECT_EQ(core.run("db_get_all_group_keys")[0]["symmetricKey"], rewritten);  // not rewritten again
}

TEST(GroupStore, CreateStoresTheGroupAndItsKeyEncrypted) {
  test::InProcessCore core;
  REQUIRE_COMMAND(core, "generate_group_key");
  unlock_identity(core);
  StoreSet stores(core);
  Group group = run_task(stores.groups.create("friends", {kMe, kPeer}, kMe));
  ASSERT_TRUE(stores.groups.keyOf(group.id));
  ASSERT_TRUE(drain(10s));
  const Json rows = core.run("db_get_groups");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["creatorPeerId"], kMe);
  const Json keys = core.run("db_get_all_group_keys");
  ASSERT_EQ(keys.size(), 1u);
  // keyOf answers the usable key, while the row must hold something else.
  EXPECT_NE(keys[0]["symmetricKey"], *stores.groups.keyOf(group.id));
}

// Key changes made in quick succession reach the database in the order they
// were made, and a later deletion is not undone by an earlier key write.
TEST(GroupStore, KeyChangesAndDeletionPersistInTheOrderMade) {
  test::InProcessCore core;
  unlock_identity(core);
  StoreSet stores(core);
  const std::string id = make_ulid();
  stores.groups.addIfUnknown(Group{id, "team", {kMe, kPeer}, kMe, std::nullopt});
  std::vector<std::string> keys;
  // The twenty writes are queued with no drain between them. If one overtook another, an older key
  // could end up in the row, and the reload below would not find keys.back().
  for (int i = 0; i < 20; ++i) {
    keys.push_back(core.run("generate_group_key").get<std::string>());
    stores.groups.setKey(id, keys.back());
  }
  ASSERT_TRUE(drain(10s));
  {
    StoreSet reloaded(core);
    run_task(reloaded.groups.load());
    EXPECT_EQ(reloaded.groups.keyOf(id), keys.back());
  }
  // Again no drain between the two calls: a key write landing after the deletion would leave a key
  // row for a group that no longer exists.
  stores.groups.setKey(id, core.run("generate_group_key").get<std::string>());
  stores.groups.remove(id);
  ASSERT_TRUE(drain(10s));
  EXPECT_TRUE(core.run("db_get_all_group_keys").empty());
  EXPECT_TRUE(core.run("db_get_groups").empty());
}
TEST(ContactStore, SetStatusForAStrangerStillCallsTheCommandWhichFails) {
  test::InProcessCore core;
  StoreSet stores(core);
  test::LogCapture log;
  // Nothing changes in memory for an unknown peer, so the version stays 0, but the command still
  // goes out and its failure is logged when the task runs.
  stores.contacts.setStatus(kPeer, "accepted");
  EXPECT_EQ(stores.contacts.observable.getVersion(), 0u);
  ASSERT_TRUE(drain(10s));
  EXPECT_TRUE(log.contains("[db] failed to update contact status:"));
}

TEST(ContactStore, AddReplacesAndPersistsAndLoadBringsItBack) {
  test::InProcessCore core;
  REQUIRE_COMMAND(core, "db_add_contact");
  unlock_identity(core);
  {
    StoreSet stores(core);
    stores.contacts.add(kPeer, "Bob", "pending", "incoming");
    stores.contacts.add(kOther, "Carol");
    EXPECT_EQ(stores.contacts.pendingIncoming().size(), 1u);
    // Adding a known peer again replaces the whole entry: the defaults turn pending into accepted,
    // so Bobby and Carol make two accepted contacts.
    stores.contacts.add(kPeer, "Bobby");
    EXPECT_EQ(stores.contacts.relation(kPeer)->status, "accepted");
    EXPECT_EQ(stores.contacts.accepted().size(), 2u);
    // Both changes are queued together, and the reload must not find Carol.
    stores.contacts.setStatus(kOther, "pending");
    stores.contacts.remove(kOther);
    ASSERT_TRUE(drain(10s));
  }
  StoreSet stores(core);
  run_task(stores.contacts.load());
  ASSERT_TRUE(stores.contacts.get(kPeer));
  EXPECT_EQ(stores.contacts.get(kPeer)->displayName, "Bobby");
  EXPECT_FALSE(stores.contacts.get(kOther));
}

TEST(ContactStore, TheMigrationSkipsPeersWithoutHistoryOrAlreadyContactsAndWritesItsMarker) {
  test::InProcessCore core;
  REQUIRE_COMMAND(core, "db_add_contact");
  unlock_identity(core);
  // This peer never gets a display name, so the migration falls back to the first eight characters
  // of the ID, "dddddddd".
  const std::string unnamed = std::string(8, 'd') + std::string(56, '0');
  const std::string silent(64, 'e');
  for (const std::string& peer : {kPeer, unnamed, silent, kOther})
    core.run("db_save_known_key", {{"peerId", peer}, {"x25519Public", std::string(64, '1')}});
  core.run("db_update_known_key_display_name", {{"peerId", kPeer}, {"displayName", "Bob"}});
  // silent is left out here: it has a known key but no messages, which is what the migration
  // skips.
  for (const std::string& peer : {kPeer, unnamed, kOther}) {
    ChatMessage m = MessageStore::newMessage(peer, "", kMe, "hello");
    core.run("db_add_message", {{"message", m.toJson()}});
  }
  core.run("db_add_contact", {{"peerId", kOther}, {"displayName", "Carol"}});
  {
    StoreSet stores(core);
    test::LogCapture log;
    // Loading first makes Carol known, so the migration leaves her entry and name as they are.
    run_task(stores.contacts.load());
    run_task(stores.contacts.migrate());
    EXPECT_EQ(stores.contacts.get(kPeer)->displayName, "Bob");
    EXPECT_EQ(stores.contacts.get(unnamed)->displayName, "dddddddd");
    EXPECT_FALSE(stores.contacts.get(silent));
    EXPECT_EQ(stores.contacts.get(kOther)->displayName, "Carol");
    EXPECT_TRUE(log.contains("[db] migrated 2 known peers with message history to contacts"));
  }
  EXPECT_EQ(core.run("db_get_app_setting", {{"key", kContactsMigrationKey}}), "true");
  // The two migrated peers plus Carol make three.
  EXPECT_EQ(core.run("db_get_contacts").size(), 3u);

  StoreSet again(core);
  test::LogCapture log;
  run_task(again.contacts.migrate());
  // Comparing the whole log shows that the stored marker ends the second run before it reports
  // anything else.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[db] contact migration already completed, skipping"});
}

}  // namespace
}  // namespace tessaryn::client
