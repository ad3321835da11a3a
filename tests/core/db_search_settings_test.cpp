// Search, settings, crash reports and backup through tessaryn-cmd.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/core/db_fixture.hpp"

using namespace tessaryn;
using namespace tessaryn::test;
using Strings = std::vector<std::string>;

namespace {

// Runs the search, settings, crash report and backup commands in a real tessaryn-cmd process and
// checks the JSON that comes back. Each group has its own fixture class on top of DbFixture; tests
// send commands through cmd, where ok yields the result and err the error text. Where a command
// cannot set up or show a state, they use sql and sqlText on the database, for example to write
// rows the way another writer would. Tests that need start-up work to run again finish one process
// and start the next on the same data directory.
class SearchCommands : public DbFixture {
 protected:
  // Sender and timestamp have defaults, so a test names them only when its result depends on them.
  // A query on sender_name relies on the default "Alice".
  void index(const std::string& id, const std::string& body, const std::string& sender = "Alice",
             int64_t timestamp = 1700000000000) {
    cmd.ok(
        "db_index_message",
        {{"message",
          {{"messageId", id}, {"plaintextBody", body}, {"senderName", sender}, {"timestamp", timestamp}}}});
  }
};

TEST_F(SearchCommands, FindsWordsCaseInsensitivelyWithMarkedSnippets) {
  index("01A", "Hello there, general", "Alice", 1700000000001);
  index("01B", "nothing to see", "Bob");
  index("01C", "say HELLO again", "Carol");
  Json found = cmd.ok("db_search_messages", {{"query", "hello"}, {"limit", 20}});
  ASSERT_EQ(found.size(), 2u);
  std::map<std::string, std::string> snippets;
  // Snippets are looked up by message ID because the test promises no order between the two hits.
  for (const Json& r : found) snippets[r["messageId"]] = r["snippet"];
  EXPECT_EQ(snippets["01A"], "<mark>Hello</mark> there, general");
  EXPECT_EQ(snippets["01C"], "say <mark>HELLO</mark> again");
  Json first = found[0]["messageId"] == "01A" ? found[0] : found[1];
  // Comparing the serialized row covers the whole object, so an extra field, a missing one or a
  // timestamp sent as text fails here.
  EXPECT_EQ(first.dump(), Json({{"messageId", "01A"},
                                {"snippet", "<mark>Hello</mark> there, general"},
                                {"senderName", "Alice"},
                                {"timestamp", 1700000000001}})
                              .dump());
}

TEST_F(SearchCommands, LongBodiesAreCutToThirtyTwoTokensWithEllipses) {
  // The hit sits between 100 words on each side, so a 32-token window has to cut at both ends and
  // both ellipses must appear.
  std::string body;
  for (int i = 0; i < 100; ++i) body += "word" + std::to_string(i) + " ";
  body += "needle";
  for (int i = 0; i < 100; ++i) body += " tail" + std::to_string(i);
  index("01A", body);
  const std::string snippet = cmd.ok("db_search_messages", {{"query", "needle"}})[0]["snippet"];
  EXPECT_TRUE(snippet.starts_with("...")) << snippet;
  EXPECT_TRUE(snippet.ends_with("...")) << snippet;
  EXPECT_NE(snippet.find("<mark>needle</mark>"), std::string::npos);
  // 32 words are separated by 31 spaces, hence the + 1. The count only works if the ellipses and
  // mark tags are attached to words without spaces of their own.
  EXPECT_EQ(std::count(snippet.begin(), snippet.end(), ' ') + 1, 32) << snippet;
}

TEST_F(SearchCommands, QueryOperatorsWorkAndBadSyntaxFailsOnTheFirstRow) {
  index("01A", "the quick brown fox");
  index("01B", "a quick brown dog");
  index("01C", "slow brown cow");
  struct Case {
    const char* query;
    Strings expected;
  };
  // All three bodies contain "brown", so NOT quick removes 01A and 01B and leaves 01C. The
  // sender_name query finds every row although no body mentions alice. Expected IDs are listed in
  // ascending order because sortedIds orders the answer.
  const Case cases[] = {{"quick", {"01A", "01B"}},
                        {"\"brown fox\"", {"01A"}},
                        {"brown NOT quick", {"01C"}},
                        {"qui*", {"01A", "01B"}},
                        {"fox OR dog", {"01A", "01B"}},
                        {"sender_name: alice", {"01A", "01B", "01C"}},
                        {"zebra", {}}};
  for (const Case& c : cases)
    EXPECT_EQ(sortedIds(cmd.ok("db_search_messages", {{"query", c.query}}), "messageId"), c.expected)
        << c.query;
  for (const char* bad : {"\"unbalanced", "AND", "nosuchcolumn: x"}) {
    const std::string error = cmd.err("db_search_messages", {{"query", bad}});
    // The prefix is 17 characters long, so a greater size means that a reason follows it.
    EXPECT_TRUE(error.starts_with("row read failed: ") && error.size() > 17) << bad << ": " << error;
  }
}

TEST_F(SearchCommands, LimitDefaultsToFiftyAndIndexingAgainReplaces) {
  for (int i = 0; i < 60; ++i) index("m" + std::to_string(i), "common text " + std::to_string(i));
  EXPECT_EQ(cmd.ok("db_search_messages", {{"query", "common"}}).size(), 50u);
  // An explicit null limit has to behave like an absent one: both give 50 of the 60 matches.
  EXPECT_EQ(cmd.ok("db_search_messages", {{"query", "common"}, {"limit", nullptr}}).size(), 50u);
  EXPECT_EQ(cmd.ok("db_search_messages", {{"query", "common"}, {"limit", 7}}).size(), 7u);

  index("m1", "rewritten words");
  // The table is counted directly because a leftover row with the old text would not show up in a
  // search for the new words.
  EXPECT_EQ(sqlText("SELECT COUNT(*) FROM message_fts WHERE message_id = 'm1'"), "1");
  EXPECT_EQ(cmd.ok("db_search_messages", {{"query", "rewritten"}})[0]["messageId"], "m1");
  // The limit of 100 is above the number of rows, so 59 is the real count: 60 messages minus m1,
  // which no longer contains "common".
  EXPECT_EQ(cmd.ok("db_search_messages", {{"query", "common"}, {"limit", 100}}).size(), 59u);
}

TEST_F(SearchCommands, ClearedMessagesStayFindable) {
  add(message("01A", "alice", "bob", "findable words"));
  // The index entry is written by its own command, and clearing the messages must leave it in
  // place, so the search still returns one hit.
  index("01A", "findable words");
  cmd.ok("db_clear_messages");
  EXPECT_EQ(cmd.ok("db_search_messages", {{"query", "findable"}}).size(), 1u);
}

// An index written with plain rowids, as older builds wrote it, is moved to
// rowids derived from message IDs at the next start; every query finds the
// same results, and indexing again still replaces the one row.
TEST_F(SearchCommands, RenumberingAtStartKeepsEveryQuerysResults) {
  const char* words[] = {"apple", "brown", "cedar", "delta", "ember", "fjord", "grove"};
  // Deletes any row of the same ID and inserts without naming a rowid, so SQLite numbers the rows
  // itself, which gives the old layout.
  auto legacy_index = [&](const std::string& id, const std::string& body, const std::string& sender) {
    sql("DELETE FROM message_fts WHERE message_id = '" + id +
        "'; INSERT INTO message_fts (message_id, "
        "plaintext_body, sender_name, timestamp) VALUES ('" +
        id + "', '" + body + "', '" + sender + "', 1700000000000)");
  };
  // Row i gets words i % 7 and 3i % 7; row 5, for example, reads "fjord brown note 5". The IDs run
  // from 01LEG100 to 01LEG139.
  for (int i = 0; i < 40; ++i)
    legacy_index("01LEG" + std::to_string(100 + i),
                 std::string(words[i % 7]) + " " + words[(i * 3) % 7] + " note " + std::to_string(i),
                 i % 2 ? "Alice" : "Bob");
  legacy_index("01LEG105", "rewritten apple text", "Alice");  // the later row wins
  // Confirms the starting point: the first row still has the plain number 1, which the check after
  // the restart relies on.
  EXPECT_EQ(sqlText("SELECT MIN(rowid) FROM message_fts"), "1");

  const char* queries[] = {"apple",
                           "\"brown cedar\"",
                           "del*",
                           "ember NOT fjord",
                           "grove OR rewritten",
                           "sender_name: alice",
                           "note",
                           "zebra"};
  // Takes the process as a parameter so that the same queries can be put to the one before and the
  // one after renumbering. Whole rows are kept, so a changed snippet, sender or timestamp counts
  // as a difference too.
  auto results = [&](CmdProcess& core) {
    std::vector<Strings> out;
    for (const char* q : queries) {
      Strings rows;
      for (const Json& r : core.ok("db_search_messages", {{"query", q}, {"limit", 100}}))
        rows.push_back(r.dump());
      std::sort(rows.begin(), rows.end());  // equal ranks come in no promised order
      out.push_back(std::move(rows));
    }
    return out;
  };
  const auto before = results(cmd);
  // "apple" is in the rows where i is a multiple of 7 (0, 7, 14, 21, 28, 35) and in the rewritten
  // 01LEG105, which makes 7. Without this check, two empty result sets would also compare equal.
  ASSERT_EQ(before[0].size(), 7u);
  // Renumbering happens at start-up, so the first process has to end before a second one is
  // started on the same data.
  ASSERT_EQ(cmd.finish(), 0);

  CmdProcess renumbered(tmp / "data");
  EXPECT_EQ(results(renumbered), before);
  EXPECT_EQ(sqlText("SELECT COUNT(*) FROM message_fts"), "40");
  // Shows that the rows really were renumbered; otherwise the equal results above would prove
  // nothing.
  EXPECT_NE(sqlText("SELECT MIN(rowid) FROM message_fts"), "1");

  // An older build appending a row to the renumbered index is caught too.
  legacy_index("01LEG107", "appended by an older build", "Alice");
  ASSERT_EQ(renumbered.finish(), 0);
  CmdProcess again(tmp / "data");
  // The ID already has a row with a plain rowid. If the restart had not moved it, this write could
  // leave two rows for 01LEG107 and the old text would still be found.
  again.ok("db_index_message", {{"message",
                                 {{"messageId", "01LEG107"},
                                  {"plaintextBody", "indexed again"},
                                  {"senderName", "Alice"},
                                  {"timestamp", 1}}}});
  EXPECT_EQ(sqlText("SELECT COUNT(*) FROM message_fts WHERE message_id = '01LEG107'"), "1");
  EXPECT_EQ(again.ok("db_search_messages", {{"query", "appended"}}).size(), 0u);
  EXPECT_EQ(sqlText("SELECT COUNT(*) FROM message_fts"), "40");
}

class SettingsCommands : public DbFixture {};

TEST_F(SettingsCommands, ValuesRoundTripAndAbsentKeysAreNull) {
  EXPECT_TRUE(cmd.ok("db_get_app_setting", {{"key", "never"}}).is_null());
  cmd.ok("db_set_app_setting", {{"key", "contacts_migration_v1_completed"}, {"value", "true"}});
  cmd.ok("db_set_app_setting", {{"key", "k"}, {"value", "one"}});
  cmd.ok("db_set_app_setting", {{"key", "k"}, {"value", "two"}});
  EXPECT_EQ(cmd.ok("db_get_app_setting", {{"key", "k"}}), "two");
  EXPECT_EQ(cmd.ok("db_get_app_setting", {{"key", "contacts_migration_v1_completed"}}), "true");
}

TEST_F(SettingsCommands, CrashReportingIsOnOnlyForTheExactTextTrue) {
  // Read before anything is written: without a stored value, reporting is off.
  EXPECT_EQ(cmd.ok("db_get_crash_reporting_enabled"), false);
  struct Case {
    // Holding the write as a function delays it until the loop runs it, so each value is read back
    // before the next one replaces it.
    std::function<void()> write;
    bool expected;
  };
  auto set_flag = [&](bool on) {
    // The flag is captured by value because the parameter is gone by the time the returned
    // function runs; a reference to it would dangle.
    return [&, on] { cmd.ok("db_set_crash_reporting_enabled", {{"enabled", on}}); };
  };
  auto set_text = [&](const char* v) {
    return [&, v] { cmd.ok("db_set_app_setting", {{"key", "crash_reporting_enabled"}, {"value", v}}); };
  };
  // The order matters: "1" comes directly after a case that switched reporting on, so its false
  // shows that the new text was evaluated and not ignored.
  const Case cases[] = {{set_flag(true), true},
                        {set_flag(false), false},
                        {set_text("TRUE"), false},
                        {set_text("true"), true},
                        {set_text("1"), false}};
  for (const Case& c : cases) {
    c.write();
    EXPECT_EQ(cmd.ok("db_get_crash_reporting_enabled"), c.expected);
  }
  cmd.ok("db_set_crash_reporting_enabled", {{"enabled", true}});
  // The flag and the generic setting share one key, so switching it on must store exactly the text
  // the reader accepts.
  EXPECT_EQ(cmd.ok("db_get_app_setting", {{"key", "crash_reporting_enabled"}}), "true");
}

class CrashReportCommands : public DbFixture {
 protected:
  static Json report(const std::string& id, int64_t timestamp, const std::string& error = "boom") {
    return Json{{"id", id},        {"timestamp", timestamp}, {"error", error},
                {"stack", "at x"}, {"appVersion", "0.6.1"},  {"os", "linux"},
                {"source", "ui"}};
  }
};

TEST_F(CrashReportCommands, ListedNewestFirstWhoeverWroteThemAndDuplicatesIgnored) {
  cmd.ok("db_add_crash_report", {{"report", report("r1", 100)}});
  // Same ID with a later time and another error. Had it replaced the first, r1 would be listed at
  // the top with timestamp 999.
  cmd.ok("db_add_crash_report", {{"report", report("r1", 999, "second")}});
  cmd.ok("db_add_crash_report", {{"report", report("r3", 300)}});
  // Inserted past the command, as a different writer would do it. The listing must include the row
  // and sort it between the other two by its timestamp.
  sql("INSERT INTO crash_reports (id, timestamp, error, stack, app_version, os, source) "
      "VALUES ('crash-1', 200, 'panic', 'a.cpp:1:2', '0.6.1', 'linux', 'core-panic')");
  Json rows = cmd.ok("db_get_crash_reports");
  EXPECT_EQ(idsOf(rows), (Strings{"r3", "crash-1", "r1"}));
  EXPECT_EQ(rows[2].dump(), report("r1", 100).dump());
  EXPECT_EQ(rows[1]["source"], "core-panic");

  Json incomplete = report("r4", 1);
  incomplete.erase("os");
  // The error has to name the missing field, so the caller can tell what was left out.
  EXPECT_NE(cmd.err("db_add_crash_report", {{"report", incomplete}}).find("os"), std::string::npos);

  cmd.ok("db_clear_crash_reports");
  EXPECT_EQ(cmd.ok("db_get_crash_reports"), Json::array());
}

class BackupCommand : public DbFixture {};

// Each body is 300 random bytes written as 600 hex digits, so 3000 rows hold about 1.8 MB of text.
TEST_F(BackupCommand, CopiesTheWholeDatabaseAndReplacesTheDestination) {
  // Enough rows for many 100-page steps.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO messages (id, body) SELECT printf('m%05d', i), hex(randomblob(300)) FROM n");
  const auto dest = tmp / "backup.db";
  {
    // The block closes this connection before the backup runs, leaving an existing database with a
    // table the source does not have.
    auto old = db::Connection::open(dest);
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->exec("CREATE TABLE stale (x); INSERT INTO stale VALUES (1);").ok());
  }
  cmd.ok("db_backup", {{"path", dest.string()}});
  auto copy = db::Connection::open(dest);
  ASSERT_TRUE(copy.ok());
  auto count = copy->prepare("SELECT COUNT(*) FROM messages");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(count->step().ok());
  EXPECT_EQ(count->column_int64(0), 3000);
  // Preparing the statement fails only if the table is gone, which shows that the old content was
  // replaced and not merged with the copy.
  EXPECT_FALSE(copy->prepare("SELECT * FROM stale").ok());

  const std::string error = cmd.err("db_backup", {{"path", (tmp / "no/such/dir/b.db").string()}});
  EXPECT_TRUE(error.starts_with("failed to open backup destination: ")) << error;
  // Cut at the NUL, the name would be the finished copy's: it is refused instead.
  EXPECT_EQ(cmd.err("db_backup", {{"path", dest.string() + std::string(1, '\0') + "x"}}),
            "failed to open backup destination: path contains a NUL character");

  // Another process keeps the destination locked: the backup gives up and storage goes on.
  auto holder = db::Connection::open(dest);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE").ok());
  EXPECT_EQ(cmd.err("db_backup", {{"path", dest.string()}}), "backup failed: database is locked");
  // Answering another command shows that the failed backup left the process and its own database
  // usable.
  EXPECT_EQ(cmd.ok("db_get_migration_version"), 23);
  ASSERT_TRUE(holder->exec("COMMIT").ok());
  // The same backup works once the lock is released, so the failed attempt left nothing behind
  // that blocks a retry.
  cmd.ok("db_backup", {{"path", dest.string()}});
}

}  // namespace
