// The change-tracking extension on real database files: what it records,
// how merges resolve conflicts, and how it follows schema changes.
#include <gtest/gtest.h>

#include "core/app/startup.hpp"
#include "tests/crr/replica_site.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {
namespace {

// Opens replica sites on temporary files inside the test process, writes rows with plain SQL and
// carries the recorded changes between sites as JSON through the get and apply commands. An entry
// describes one column of one row, or the row itself under the cid "*"; its colVersion decides
// between edits and its cl between lives of the row. The later tests close a site and open the
// same file again, with or without the extension, so the braces around a site matter: they end its
// connection before the next one starts.
void add_message(ReplicaSite& site, const std::string& id, const std::string& body,
                 int64_t timestamp = 1000) {
  site.exec(
      "INSERT INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp) VALUES ('" +
      id + "', 'alice', 'Alice', 'bob', '" + body + "', " + std::to_string(timestamp) + ")");
}

// Everything `from` has that `to` has not, in one batch.
int64_t pull(ReplicaSite& to, ReplicaSite& from) {
  // Asks from version 0 each time, so entries already merged are sent again and must have no
  // effect. Passing the receiver's id leaves out the changes that began there.
  return to.ok("db_apply_changes", {{"changes", from.changesSince(0, to.siteId())}}).get<int64_t>();
}

// Filters the whole feed, so the result holds one entry for each row that has this cid, in feed
// order.
Json changes_of(ReplicaSite& site, const std::string& cid) {
  Json out = Json::array();
  for (const auto& change : site.changesSince(0))
    if (change["cid"] == cid) out.push_back(change);
  return out;
}

TEST(ChangeTracking, InsertRecordsEveryColumnAndAPeerGetsTheSameRow) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db");
  add_message(a, "m1", "hello", 1700000000123);
  a.exec("UPDATE messages SET delivered = 2 WHERE id = 'm1'");

  const Json changes = a.changesSince(0);
  // One row entry and twelve columns; the update moved delivered to a later version.
  ASSERT_EQ(changes.size(), 13u);
  EXPECT_EQ(changes[0]["cid"], "*");
  EXPECT_EQ(changes.back()["cid"], "delivered");
  EXPECT_EQ(changes.back()["val"], "2");
  // The insert gave delivered column version 1 and the update raised it to 2; the other columns
  // were not written again.
  EXPECT_EQ(changes.back()["colVersion"], 2);
  EXPECT_GT(changes.back()["dbVersion"].get<int64_t>(), changes[0]["dbVersion"].get<int64_t>());
  for (const auto& change : changes) {
    EXPECT_EQ(change["siteId"], a.siteId());
    EXPECT_EQ(change["cl"], 1);
    EXPECT_TRUE(change["pk"].get<std::string>().starts_with("X'"));
  }

  pull(b, a);
  EXPECT_EQ(b.messages(), a.messages());
  // Values travel as strings, such as "2", so this checks that the receiver stored them as
  // integers again.
  EXPECT_EQ(b.scalar("SELECT typeof(timestamp) || typeof(delivered) FROM messages"), "integerinteger");
  // Merged changes are listed with the receiver's versions but keep their origin.
  const Json merged = b.changesSince(0);
  EXPECT_EQ(merged.size(), 13u);
  for (const auto& change : merged) EXPECT_EQ(change["siteId"], a.siteId());
}

TEST(ChangeTracking, ConcurrentEditsOfOneColumnSettleOnTheSameValueInAnyOrder) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db"), c(tmp / "c.db");
  add_message(a, "m1", "start");
  pull(b, a);
  pull(c, a);
  // Same column version on both sides: the larger value wins everywhere.
  a.exec("UPDATE messages SET body = 'banana' WHERE id = 'm1'");
  // The insert was column version 1, so both body edits are version 2 and the values decide:
  // banana sorts after apple.
  b.exec("UPDATE messages SET body = 'apple' WHERE id = 'm1'");
  // A later version wins over a larger value.
  a.exec("UPDATE messages SET sender_name = 'Zed' WHERE id = 'm1'");
  b.exec("UPDATE messages SET sender_name = 'Al' WHERE id = 'm1'");
  // The second edit makes sender_name version 3 on this side, which beats Zed at version 2
  // although Zed is the larger text.
  b.exec("UPDATE messages SET sender_name = 'Bo' WHERE id = 'm1'");
  // Site c receives the edits of b before those of a, while a already holds its own when those of
  // b arrive. The three sites therefore meet the conflict in different orders.
  pull(c, b);
  pull(c, a);
  pull(a, b);
  pull(b, a);
  EXPECT_EQ(a.scalar("SELECT body || '/' || sender_name FROM messages"), "banana/Bo");
  EXPECT_EQ(a.messages(), b.messages());
  EXPECT_EQ(a.messages(), c.messages());
}

TEST(ChangeTracking, RepeatedAndStaleChangesChangeNothing) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db");
  add_message(a, "m1", "one");
  // Taken before the update, so it holds the body "one" at column version 1, to be delivered late.
  const Json first = a.changesSince(0);
  a.exec("UPDATE messages SET body = 'two' WHERE id = 'm1'");
  pull(b, a);
  const int64_t version = pull(b, a);
  // Applying known changes must not raise the receiver's version, or a repeat would look like news
  // to sites that ask it for changes.
  EXPECT_EQ(pull(b, a), version);
  // The older body arrives late and loses.
  EXPECT_EQ(b.ok("db_apply_changes", {{"changes", first}}).get<int64_t>(), version);
  EXPECT_EQ(b.scalar("SELECT body FROM messages"), "two");
}

TEST(ChangeTracking, DeletionsReplicateAndALaterInsertBringsTheRowBack) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db");
  add_message(a, "m1", "hello");
  pull(b, a);
  b.exec("DELETE FROM messages WHERE id = 'm1'");
  // An edit of the old life made concurrently does not revive the row.
  a.exec("UPDATE messages SET body = 'edited' WHERE id = 'm1'");
  // The deletion carries cl 2 and the edit belongs to the life with cl 1, so the deletion wins
  // whatever the column version is.
  pull(a, b);
  pull(b, a);
  EXPECT_EQ(a.scalar("SELECT count(*) FROM messages"), "0");
  EXPECT_EQ(b.scalar("SELECT count(*) FROM messages"), "0");
  const Json row = changes_of(a, "*");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["cl"], 2);

  add_message(a, "m1", "again");
  pull(b, a);
  EXPECT_EQ(b.scalar("SELECT body FROM messages"), "again");
  // The cl counts through the lives of a row: 1 inserted, 2 deleted, 3 inserted again. Odd means
  // present and even means gone.
  EXPECT_EQ(changes_of(b, "*")[0]["cl"], 3);
  EXPECT_EQ(a.messages(), b.messages());
}

TEST(ChangeTracking, ReplaceWithRecursiveTriggersStartsANewLife) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db");
  for (const char* setting : {"ON", "OFF"}) {
    SCOPED_TRACE(setting);
    // SQLite fires delete triggers for the row that REPLACE removes only when this setting is on.
    // Both settings must leave the two sites with equal rows.
    a.exec(std::string("PRAGMA recursive_triggers = ") + setting);
    add_message(a, "m1", "first");
    pull(b, a);
    // The replaced row keeps its id but changes body and timestamp, and the columns not named here
    // fall back to their defaults.
    a.exec(
        "INSERT OR REPLACE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
        "timestamp) "
        "VALUES ('m1', 'alice', 'Alice', 'bob', 'replaced', 7)");
    pull(b, a);
    EXPECT_EQ(a.messages(), b.messages());
    // Empties the table so that the next pass can insert m1 again without a key conflict; that
    // insert then revives a deleted row.
    a.exec("DELETE FROM messages");
    pull(b, a);
    EXPECT_EQ(b.scalar("SELECT count(*) FROM messages"), "0");
  }
}

TEST(ChangeTracking, KeysAreAcceptedAsBlobOrAsTheirQuotedText) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db");
  add_message(a, "m1", "hello");
  const Json change = changes_of(a, "body")[0];
  const std::string site = change["siteId"];
  const std::string pk = change["pk"];  // X'…'
  // Drops the leading X' and the closing quote: X'0102' has 7 characters, so 4 are taken from
  // position 2, giving 0102.
  const std::string hex = pk.substr(2, pk.size() - 3);
  // The blob form, written straight into the virtual table.
  b.exec("INSERT INTO crsql_changes VALUES ('messages', unhex('" + hex +
         "'), 'body', 'as blob', 9, 1, unhex('" + site + "'), 1, 0)");
  // Site b never received the row entry, so this single column change with cl 1 was enough to
  // create the row.
  EXPECT_EQ(b.scalar("SELECT body FROM messages WHERE id = 'm1'"), "as blob");
  // The doubled quotes make an SQL string whose value is the text X'…' itself, not a blob.
  const std::string pk_literal = "'X''" + hex + "'''";
  b.exec("INSERT INTO crsql_changes VALUES ('messages', " + pk_literal +
         ", 'body', 'as text', 10, 1, unhex('" + site + "'), 1, 0)");
  // The second insert uses column version 10 against 9, so it wins by version and shows that both
  // key forms reach the same row.
  EXPECT_EQ(b.scalar("SELECT body FROM messages WHERE id = 'm1'"), "as text");
}

TEST(ChangeTracking, MalformedChangesAreRefusedWithTheirReason) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db");
  add_message(a, "m1", "hello");
  const Json good = changes_of(a, "body")[0];
  struct Case {
    const char* key;
    Json value;
    const char* reason;
  };
  // Several values look plausible and still break a rule: X'0103' is proper hex but no valid key,
  // and ABCD is only 2 bytes where a site id needs 16.
  const Case cases[] = {
      {"table", "contacts", "no replicated table named contacts"},
      {"pk", "X'0103'", "malformed primary key"},
      {"pk", "hello", "malformed primary key"},
      {"cid", "no_such_column", "no column no_such_column in table messages"},
      {"siteId", "ABCD", "site_id must be 16 bytes"},
      {"siteId", "not hex", "site_id must be 16 bytes"},
      {"colVersion", 0, "col_version must be a positive integer"},
      {"cl", -1, "cl must be a positive integer"},
      {"val", 5, "val must be a string or null"},
      {"seq", "1", "seq must be an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Starts from a copy of a good change and alters one key, so the reason reported belongs to
    // that key alone.
    Json bad = good;
    bad[c.key] = c.value;
    EXPECT_EQ(b.err("db_apply_changes", {{"changes", {bad}}}),
              std::string("failed to apply change: ") + c.reason);
  }
  Json missing = good;
  missing.erase("cl");
  EXPECT_EQ(b.err("db_apply_changes", {{"changes", {missing}}}), "failed to apply change: missing key cl");
  EXPECT_EQ(b.scalar("SELECT count(*) FROM messages"), "0");
}

TEST(ChangeTracking, SiteIdIsSixteenBytesKeptInTheFile) {
  TempDir tmp;
  std::string first;
  {
    // This site is closed before the file is opened again, so the id compared below must have been
    // read back from disk.
    ReplicaSite a(tmp / "a.db");
    first = a.siteId();
    EXPECT_EQ(a.scalar("SELECT length(crsql_site_id())"), "16");
  }
  ReplicaSite again(tmp / "a.db"), other(tmp / "b.db");
  EXPECT_EQ(again.siteId(), first);
  EXPECT_NE(other.siteId(), first);
}

TEST(ChangeTracking, FinalizeIsHarmlessAndTrackingGoesOn) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db");
  add_message(a, "m1", "hello");
  a.exec("SELECT crsql_finalize(); SELECT crsql_finalize();");
  add_message(a, "m2", "after");
  // Two messages with 13 entries each, one for the row and twelve for its columns; the second was
  // written after both finalize calls.
  EXPECT_EQ(a.changesSince(0).size(), 26u);
}

TEST(ChangeTracking, ChangesInsideOneTransactionShareAVersionInSeqOrder) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db");
  // The helper runs its inserts on the connection that holds this transaction, so both messages
  // fall into one version.
  a.exec("BEGIN");
  add_message(a, "m1", "one");
  add_message(a, "m2", "two");
  a.exec("COMMIT");
  const Json changes = a.changesSince(0);
  ASSERT_EQ(changes.size(), 26u);
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i]["dbVersion"], changes[0]["dbVersion"]);
    // The seq counts through the whole transaction: the first row takes 0 to 12 and the second
    // goes on with 13 to 25.
    EXPECT_EQ(changes[i]["seq"], static_cast<int64_t>(i));
  }
  // A rolled-back write leaves no trace and no gap that could hide a later change.
  a.exec("BEGIN");
  add_message(a, "m3", "gone");
  a.exec("ROLLBACK");
  EXPECT_EQ(a.changesSince(0).size(), 26u);
  add_message(a, "m4", "kept");
  // Only m4 may appear here, which also shows that it got a version above that of the first
  // transaction.
  EXPECT_EQ(a.changesSince(changes[0]["dbVersion"]).size(), 13u);
}

TEST(ChangeTracking, AlterBracketOfVersion17ReplicatesTheNewColumn) {
  TempDir tmp;
  ReplicaSite peer(tmp / "peer.db");
  {
    // Add messages to a v16 file that is replicated, then migrate it.
    build_file_at_version(tmp / "v16.db", 16, true);
    // A plain connection stands in for a program without the extension; it closes with the block
    // before the site opens the file.
    auto conn = db::Connection::open(tmp / "v16.db");
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("INSERT INTO messages (id, body) VALUES ('m1', 'before v17')").ok());
  }
  // Opening the site applies the migrations above 16, so the delivered column is added while the
  // row already exists.
  ReplicaSite site(tmp / "v16.db");
  EXPECT_EQ(site.ok("db_get_migration_version"), 23);
  // The row was written with no extension loaded: the next load tracks it too.
  const Json delivered = changes_of(site, "delivered");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["val"], "1");
  site.exec("UPDATE messages SET delivered = 3");
  EXPECT_EQ(changes_of(site, "delivered")[0]["val"], "3");
  pull(peer, site);
  EXPECT_EQ(peer.messages(), site.messages());
}

TEST(ChangeTracking, ColumnAddedOutsideTheBracketReplicatesAfterTheNextLoad) {
  TempDir tmp;
  build_file_at_version(tmp / "v19.db", 19, true);
  {
    ReplicaSite site(tmp / "v19.db", true);  // applies 20..23; 20 outside the bracket
    add_message(site, "m1", "hello");
    site.exec("UPDATE messages SET expires_at = 99 WHERE id = 'm1'");
  }
  ReplicaSite site(tmp / "v19.db");
  const Json expires = changes_of(site, "expires_at");
  ASSERT_EQ(expires.size(), 1u);
  // The value was written before this load, and the entry must carry the current 99, not the
  // column's default.
  EXPECT_EQ(expires[0]["val"], "99");
  site.exec("UPDATE messages SET expires_at = 100 WHERE id = 'm1'");
  ReplicaSite peer(tmp / "peer.db");
  pull(peer, site);
  EXPECT_EQ(peer.scalar("SELECT expires_at FROM messages"), "100");
  EXPECT_EQ(peer.messages(), site.messages());
}

TEST(ChangeTracking, RowsWrittenWithoutTheExtensionReachTheFeedAtTheNextLoad) {
  TempDir tmp;
  ReplicaSite peer(tmp / "peer.db");
  int64_t seen = 0;
  {
    ReplicaSite site(tmp / "site.db");
    for (const char* id : {"m1", "m2", "m3"}) add_message(site, id, "before");
    pull(peer, site);
    // Remembers how far the peer has read. The next exchange asks only for versions above this
    // one, as a returning peer would.
    seen = std::stoll(site.scalar("SELECT COALESCE(MAX(db_version), 0) FROM crsql_changes"));
  }
  {
    ReplicaSite untracked(tmp / "site.db", false);
    add_message(untracked, "m4", "while absent");
    // Neither this deletion nor the insert above is recorded at the time, since no extension is
    // loaded.
    untracked.exec("DELETE FROM messages WHERE id = 'm2'");
  }
  std::string caught_up;
  {
    ReplicaSite site(tmp / "site.db");
    // Rows found at load must get versions above seen; with older versions this request would miss
    // them and the peer would keep m2 and lack m4.
    peer.ok("db_apply_changes", {{"changes", site.changesSince(seen, peer.siteId())}});
    EXPECT_EQ(peer.messages(), site.messages());
    EXPECT_EQ(peer.scalar("SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)"), "m1,m3,m4");
    caught_up = site.scalar("SELECT COALESCE(MAX(db_version), 0) FROM crsql_changes");
  }
  // A load with nothing untracked records nothing new.
  ReplicaSite site(tmp / "site.db");
  EXPECT_EQ(site.scalar("SELECT COALESCE(MAX(db_version), 0) FROM crsql_changes"), caught_up);
  EXPECT_TRUE(site.changesSince(std::stoll(caught_up)).empty());
}

TEST(ChangeTracking, BeginAndCommitAlterRederiveTheColumns) {
  TempDir tmp;
  ReplicaSite a(tmp / "a.db"), b(tmp / "b.db");
  add_message(a, "m1", "hello");
  // Both sites need the same columns before they exchange changes, since an entry for an unknown
  // column is refused.
  for (ReplicaSite* s : {&a, &b})
    s->exec(
        "BEGIN; SELECT crsql_begin_alter('messages');"
        "ALTER TABLE messages ADD COLUMN mood TEXT NOT NULL DEFAULT 'calm';"
        "ALTER TABLE messages DROP COLUMN reply_to;"
        "SELECT crsql_commit_alter('messages'); COMMIT;");
  EXPECT_TRUE(changes_of(a, "reply_to").empty());
  a.exec("UPDATE messages SET mood = 'happy'");
  pull(b, a);
  // The messages text names reply_to, which was dropped above, so the new column is read directly.
  EXPECT_EQ(b.scalar("SELECT mood FROM messages"), "happy");
}

TEST(ChangeTracking, AReplicatedFileAtVersion16NeedsTheExtensionToMigrate) {
  TempDir tmp;
  build_file_at_version(tmp / "v16.db", 16, true);
  // Without an extension path the open must fail at step 17, whose alter bracket calls functions
  // that only the extension provides.
  auto conn = open_database(tmp / "v16.db", std::nullopt);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), "migration v17 crsql_begin_alter failed: no such function: crsql_begin_alter");
}

}  // namespace
}  // namespace tessaryn::test
