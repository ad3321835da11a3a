// Message, deleted-ID and reaction commands through tessaryn-cmd on a real
// database file.
#include <gtest/gtest.h>

#include "tests/core/db_fixture.hpp"

using namespace tessaryn;
using namespace tessaryn::test;
using Strings = std::vector<std::string>;

namespace {

// Stores messages, deleted IDs and reactions through the command process and reads them back with
// the listing commands, going to the tables with sql where a timestamp must be set or a column
// checked. Most tests are tables of cases run in a loop. Message listings come back ordered by ID,
// so tests give their cases ascending IDs and match rows to cases by index. Deleting a message
// also records its ID in a second table, which has its own listing, clearing and pruning commands.
class MessageCommands : public DbFixture {};

TEST_F(MessageCommands, DuplicateAddReturnsFalseAndKeepsTheFirstRow) {
  EXPECT_EQ(cmd.ok("db_add_message", {{"message", message("01A", "alice", "bob", "first")}}), true);
  // The ID alone decides what a duplicate is: another sender and body do not matter. The result is
  // false, not an error.
  EXPECT_EQ(cmd.ok("db_add_message", {{"message", message("01A", "mallory", "bob", "second")}}), false);
  Json rows = cmd.ok("db_get_all_messages");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["body"], "first");
  EXPECT_EQ(rows[0]["senderPeerId"], "alice");
}

TEST_F(MessageCommands, StoredRowHasEveryKeyInOrderAndOptionalDefaults) {
  struct Case {
    const char* id;
    Json extra;
    Json expected;  // the keys of the row that the extra keys decide
  };
  // The rows stand for optional keys left out, set to null and set to real values, then for a key
  // the command does not know. Null must act like a missing key, and the unknown key must not
  // cause an error.
  const Case cases[] = {
      {"01A",
       Json::object(),
       {{"encrypted", false}, {"messageType", "text"}, {"replyTo", ""}, {"expiresAt", 0}}},
      {"01B",
       {{"encrypted", nullptr}, {"messageType", nullptr}, {"replyTo", nullptr}, {"expiresAt", nullptr}},
       {{"encrypted", false}, {"messageType", "text"}, {"replyTo", ""}, {"expiresAt", 0}}},
      {"01C",
       {{"encrypted", true}, {"messageType", "file-offer"}, {"replyTo", "01A"}, {"expiresAt", 1800000000000}},
       {{"encrypted", true},
        {"messageType", "file-offer"},
        {"replyTo", "01A"},
        {"expiresAt", 1800000000000}}},
      {"01D", {{"unknownKey", 1}}, {{"messageType", "text"}}},
  };
  for (const Case& c : cases) {
    Json m = message(c.id, "alice", "bob");
    // update adds the extra keys to the complete base message and would overwrite a key of the
    // same name.
    m.update(c.extra);
    add(m);
  }
  Json rows = cmd.ok("db_get_all_messages");
  // Has to stop the test on a mismatch, because the loop below uses the row index to read cases.
  ASSERT_EQ(rows.size(), std::size(cases));
  // The order counts as well: the keys are collected in the order of the answer and compared as a
  // list.
  const Strings keys = {"id",        "senderPeerId",   "senderName",  "recipientPeerId", "body",
                        "timestamp", "encrypted",      "messageType", "replyTo",         "edited",
                        "editedAt",  "deliveryStatus", "expiresAt"};
  for (size_t i = 0; i < rows.size(); ++i) {
    Strings got;
    for (auto& [key, value] : rows[i].items()) got.push_back(key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(rows[i]["edited"], false);
    EXPECT_EQ(rows[i]["editedAt"], 0);
    EXPECT_EQ(rows[i]["deliveryStatus"], 0);
    for (auto& [key, value] : cases[i].expected.items())
      EXPECT_EQ(rows[i][key], value) << cases[i].id << " " << key;
  }
}

TEST_F(MessageCommands, PayloadsMissingRequiredKeysAreRejectedBeforeRunning) {
  for (const char* key : {"id", "senderPeerId", "senderName", "recipientPeerId", "body", "timestamp"}) {
    Json m = message("01A", "alice", "bob");
    // Removes one key from an otherwise complete message, so the error must be about that key and
    // contain its name.
    m.erase(key);
    EXPECT_NE(cmd.err("db_add_message", {{"message", m}}).find(key), std::string::npos);
  }
  Json wrong = message("01A", "alice", "bob");
  // A string is not converted to a boolean; the whole message is refused.
  wrong["encrypted"] = "yes";
  EXPECT_NE(cmd.err("db_add_message", {{"message", wrong}}).find("encrypted"), std::string::npos);
  EXPECT_EQ(cmd.ok("db_get_all_messages"), Json::array());
}

TEST_F(MessageCommands, ListingsAreOrderedByIdAndSinceIsExclusive) {
  // Added out of order, so a listing in insertion order would fail.
  for (const char* id : {"01C", "01A", "01E", "01B", "01D"}) add(message(id, "alice", "bob"));
  const Strings all = {"01A", "01B", "01C", "01D", "01E"};
  EXPECT_EQ(idsOf(cmd.ok("db_get_all_messages")), all);
  struct Case {
    const char* last_id;
    Strings expected;
  };
  // The ID is compared as text and need not exist: "01BZ" sorts after "01B" and before "01C", so
  // the answer starts at "01C". The empty string sorts before any stored ID and returns the full
  // list.
  for (const Case& c :
       {Case{"", all}, Case{"01E", {}}, Case{"01C", {"01D", "01E"}}, Case{"01BZ", {"01C", "01D", "01E"}}}) {
    EXPECT_EQ(idsOf(cmd.ok("db_get_messages_since", {{"lastId", c.last_id}})), c.expected) << c.last_id;
  }
}

TEST_F(MessageCommands, ConversationFilterTakesBothDirectionsOnly) {
  add(message("01A", "alice", "bob"));
  add(message("01B", "bob", "alice"));
  add(message("01C", "alice", "carol"));
  add(message("01D", "carol", "bob"));
  add(message("01E", "alice", "01GROUPULID"));
  for (auto [p1, p2] : {std::pair("alice", "bob"), std::pair("bob", "alice")}) {
    Json args = {{"peerId1", p1}, {"peerId2", p2}};
    EXPECT_EQ(idsOf(cmd.ok("db_get_messages", args)), (Strings{"01A", "01B"}));
    EXPECT_EQ(idsOf(cmd.ok("db_get_message_ids", args)), (Strings{"01A", "01B"}));
  }
  // Both ends must match the pair. A filter that accepted bob on either side would return messages
  // here.
  EXPECT_EQ(cmd.ok("db_get_messages", {{"peerId1", "bob"}, {"peerId2", "bob"}}), Json::array());
}

TEST_F(MessageCommands, MissingMessagesLeaveOutTheKnownIds) {
  for (const char* id : {"01A", "01B", "01C"}) add(message(id, "alice", "bob"));
  add(message("01D", "alice", "carol"));
  struct Case {
    Strings known;
    Strings expected;
  };
  // In the last row one known ID belongs to another conversation and the other was never stored,
  // so neither removes anything.
  const Case cases[] = {{{}, {"01A", "01B", "01C"}},
                        {{"01B"}, {"01A", "01C"}},
                        {{"01A", "01B", "01C"}, {}},
                        {{"01D", "zzz"}, {"01A", "01B", "01C"}}};
  for (const Case& c : cases) {
    Json args = {{"peerId1", "bob"}, {"peerId2", "alice"}, {"knownIds", c.known}};
    EXPECT_EQ(idsOf(cmd.ok("db_get_missing_messages", args)), c.expected);
  }
}

TEST_F(MessageCommands, MissingMessagesTakeAtMost32764KnownIds) {
  add(message("01A", "alice", "bob"));
  // This ID is not among the known ones, so a correct query has one row to return.
  add(message("zzzz", "alice", "bob"));
  Strings known;
  for (int i = 0; i < 32763; ++i) known.push_back("k" + std::to_string(i));
  // Standing last, "01A" is left out of the answer only if the final placeholder is really bound.
  known.push_back("01A");  // 32764 in all: the last placeholder is ?32766
  Json args = {{"peerId1", "alice"}, {"peerId2", "bob"}, {"knownIds", known}};
  EXPECT_EQ(idsOf(cmd.ok("db_get_missing_messages", args)), (Strings{"zzzz"}));
  // One more ID would need placeholder 32767, above SQLite's default limit of 32766, so the
  // statement already fails when it is prepared.
  args["knownIds"].push_back("one-too-many");
  EXPECT_EQ(cmd.err("db_get_missing_messages", args), "prepare failed: too many SQL variables");
}

TEST_F(MessageCommands, DeliveryStatusOnlyRises) {
  struct Case {
    const char* id;
    std::vector<std::pair<const char*, int>> marks;  // command and status, in order
    int expected;
  };
  // A status is written only if it is higher than the stored one, which starts at 0. For "01C", 1
  // and then 2 are taken and the final 0 is ignored, leaving 2; -5 never gets past 0.
  const Case cases[] = {
      {"01A", {{"db_mark_delivered", 3}, {"db_mark_delivered", 1}}, 3},
      {"01B", {{"db_mark_delivered_batch", 3}}, 3},
      {"01C", {{"db_mark_delivered", 1}, {"db_mark_delivered_batch", 2}, {"db_mark_delivered_batch", 0}}, 2},
      {"01D", {{"db_mark_delivered", -5}}, 0},
      {"01E", {}, 0},
  };
  for (const Case& c : cases) {
    add(message(c.id, "alice", "bob"));
    for (auto [command, status] : c.marks) {
      // The two commands take different arguments. The batch also carries an ID that is not
      // stored, which must not keep the real one from being updated.
      Json args = std::string(command) == "db_mark_delivered"
                      ? Json{{"id", c.id}, {"status", status}}
                      : Json{{"ids", {"nobody", c.id}}, {"status", status}};
      cmd.ok(command, args);
    }
  }
  // An empty batch is accepted without an error.
  cmd.ok("db_mark_delivered_batch", {{"ids", Json::array()}, {"status", 3}});
  Json rows = cmd.ok("db_get_all_messages");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(rows[i]["deliveryStatus"], cases[i].expected) << cases[i].id;
  // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, so it must be
  // refused with an error that names the argument.
  EXPECT_NE(cmd.err("db_mark_delivered", {{"id", "01A"}, {"status", 4294967296}}).find("status"),
            std::string::npos);
}

TEST_F(MessageCommands, EditReplacesBodyAndMarksEdited) {
  add(message("01A", "alice", "bob", "old"));
  cmd.ok("db_edit_message",
         {{"id", "01A"}, {"newBody", "cafe01"}, {"encrypted", true}, {"editedAt", 1700000001234}});
  // Editing an unknown ID is no error.
  cmd.ok("db_edit_message", {{"id", "nope"}, {"newBody", "x"}, {"encrypted", false}, {"editedAt", 1}});
  Json row = cmd.ok("db_get_all_messages")[0];
  // The encrypted flag is just stored with the row: the new body comes back exactly as sent.
  EXPECT_EQ(row["body"], "cafe01");
  EXPECT_EQ(row["encrypted"], true);
  EXPECT_EQ(row["edited"], true);
  EXPECT_EQ(row["editedAt"], 1700000001234);
}

TEST_F(MessageCommands, DeletionsRecordTheIdsAndLeaveOtherConversations) {
  add(message("01A", "alice", "bob"));
  add(message("01B", "bob", "alice"));
  add(message("01C", "alice", "carol"));
  add(message("01D", "alice", "01GROUP"));
  // The peers are given in the opposite order to the first message; messages in both directions
  // are deleted.
  cmd.ok("db_delete_messages_for_peer", {{"peerId1", "bob"}, {"peerId2", "alice"}});
  EXPECT_EQ(idsOf(cmd.ok("db_get_all_messages")), (Strings{"01C", "01D"}));
  EXPECT_EQ(sortedIds(cmd.ok("db_get_deleted_message_ids")), (Strings{"01A", "01B"}));

  cmd.ok("db_delete_single_message", {{"id", "01C"}});
  // The ID is recorded as deleted although no such message was stored.
  cmd.ok("db_delete_single_message", {{"id", "never-stored"}});
  EXPECT_EQ(idsOf(cmd.ok("db_get_all_messages")), (Strings{"01D"}));
  EXPECT_EQ(sortedIds(cmd.ok("db_get_deleted_message_ids")), (Strings{"01A", "01B", "01C", "never-stored"}));

  // The command layer does not consult the deleted list.
  EXPECT_EQ(cmd.ok("db_add_message", {{"message", message("01C", "alice", "carol")}}), true);

  // Clearing records the IDs of the messages it removes. "01C", stored again above, is already on
  // the list and appears there once.
  cmd.ok("db_clear_messages");
  EXPECT_EQ(cmd.ok("db_get_all_messages"), Json::array());
  EXPECT_EQ(sortedIds(cmd.ok("db_get_deleted_message_ids")),
            (Strings{"01A", "01B", "01C", "01D", "never-stored"}));
  EXPECT_NE(sqlText("SELECT deleted_at FROM deleted_messages WHERE id = '01D'"), "0");

  cmd.ok("db_clear_deleted_messages");
  EXPECT_EQ(cmd.ok("db_get_deleted_message_ids"), Json::array());
}

TEST_F(MessageCommands, PruningRemovesOldIdsThenTheOldestAboveTheLimit) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int64_t day = 86400;
  struct Case {
    std::vector<std::pair<std::string, int64_t>> rows;  // id and deleted_at
    int64_t max_keep;
    int64_t removed;
    Strings left;
  };
  // Pruning first drops IDs past an age that lies between 29 and 31 days, then the oldest above
  // the limit, and returns the sum. In the third row "old" goes for its age; "zero" and "a"
  // remain, one above the limit of 1, so "zero" goes too and 2 is returned.
  const Case cases[] = {
      {{{"old", now - 31 * day}, {"recent", now - 29 * day}, {"zero", 0}}, 10, 1, {"recent", "zero"}},
      {{{"a", now - 3}, {"b", now - 1}, {"c", now - 2}}, 2, 1, {"b", "c"}},
      // Zero never ages out, but it is the oldest when counting.
      {{{"zero", 0}, {"a", now - 3}, {"old", now - 40 * day}}, 1, 2, {"a"}},
      {{{"a", now}}, 1, 0, {"a"}},
      {{{"a", now}, {"b", now}}, 0, 2, {}},
  };
  for (const Case& c : cases) {
    // The cases share one database, so leftovers from the case before would change the counts.
    sql("DELETE FROM deleted_messages");
    for (auto& [id, at] : c.rows)
      sql("INSERT INTO deleted_messages (id, deleted_at) VALUES ('" + id + "', " + std::to_string(at) + ")");
    EXPECT_EQ(cmd.ok("db_prune_deleted_ids", {{"maxKeep", c.max_keep}}), c.removed);
    EXPECT_EQ(sortedIds(cmd.ok("db_get_deleted_message_ids")), c.left);
  }
}

TEST_F(MessageCommands, PruningToFiftyThousandRemovesTheSingleOldest) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // Makes 50001 rows whose times rise by one second each, starting at now - 999 for "id00001".
  // None is old enough to be dropped for age, so the limit alone decides.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50001) "
      "INSERT INTO deleted_messages (id, deleted_at) SELECT printf('id%05d', i), " +
      std::to_string(now - 1000) + " + i FROM n");
  EXPECT_EQ(cmd.ok("db_prune_deleted_ids", {{"maxKeep", 50000}}), 1);
  EXPECT_EQ(sqlText("SELECT COUNT(*) FROM deleted_messages WHERE id = 'id00001'"), "0");
  EXPECT_EQ(sqlText("SELECT COUNT(*) FROM deleted_messages"), "50000");
}

TEST_F(MessageCommands, PeerIdsWithMessagesSkipEmptyAndGroupPrefixedIds) {
  add(message("01A", "me", "bob"));
  add(message("01B", "carol", "me"));
  add(message("01C", "me", "group-legacy"));
  add(message("01D", "", "01GROUPULID"));
  // IDs come from both the sender and the recipient side, once each: "me" occurs in three
  // messages. A group ID without the "group-" prefix is still listed.
  EXPECT_EQ(sortedIds(cmd.ok("db_get_peer_ids_with_messages")),
            (Strings{"01GROUPULID", "bob", "carol", "me"}));
}

TEST_F(MessageCommands, ReactionsBindByMeaningAndIgnoreRepeats) {
  auto reaction = [](const char* emoji, const char* peer) {
    return Json{{"messageId", "01A"}, {"emoji", emoji}, {"peerId", peer}};
  };
  cmd.ok("db_add_reaction", reaction("👍", "alice"));
  cmd.ok("db_add_reaction", reaction("👍", "alice"));
  cmd.ok("db_add_reaction", reaction("🎉", "bob"));
  // The emoji matches but the peer does not, so bob's reaction must stay.
  cmd.ok("db_remove_reaction", reaction("🎉", "alice"));  // absent: no error
  Json all = cmd.ok("db_get_all_reactions");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].dump(), Json({{"messageId", "01A"}, {"peerId", "alice"}, {"emoji", "👍"}}).dump());
  // Reads the column itself: if peer and emoji were swapped both in writing and in reading, the
  // answers of the commands would still look right.
  EXPECT_EQ(sqlText("SELECT peer_id FROM message_reactions WHERE emoji = '🎉'"), "bob");
  cmd.ok("db_remove_reaction", reaction("🎉", "bob"));
  EXPECT_EQ(cmd.ok("db_get_all_reactions").size(), 1u);
}

}  // namespace
