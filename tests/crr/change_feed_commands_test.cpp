// The change feed commands through the real tessaryn-cmd process, with and
// without the change-tracking extension.
#include <gtest/gtest.h>

#include <regex>

#include "tests/crr/replica_site.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {
namespace {

// Starts the command process on a temporary data directory, sends it commands and checks replies,
// error texts and the exit code. Incoming changes come from a ReplicaSite inside the test process,
// which writes rows to its own file and hands over its feed as JSON. Where a test touches the
// process's database file directly, it calls finish first, so the process has ended before the
// file is opened again.
const std::filesystem::path kBuiltExtensions = TESSARYN_EXTENSIONS_DIR;

// A process on data_dir with the extension from the build tree.
EnvChanges with_extension() { return {{"TESSARYN_EXTENSIONS_DIR", kBuiltExtensions.string()}}; }

// Changes for n messages made on another site.
Json messages_from_elsewhere(const std::filesystem::path& dir, int n) {
  // The file lies beside the "data" directory, so this site has its own site id and the command
  // process sees its changes as foreign.
  ReplicaSite other(dir / "other.db");
  for (int i = 0; i < n; ++i)
    other.exec("INSERT INTO messages (id, body, timestamp) VALUES ('m" + std::to_string(i) + "', 'text', " +
               std::to_string(1000 + i) + ")");
  return other.changesSince(0);
}

// Starts at 0, so an empty feed gives 0, the same answer an empty batch gets on a new database.
int64_t highest_version(const Json& changes) {
  int64_t highest = 0;
  for (const auto& c : changes) highest = std::max(highest, c["dbVersion"].get<int64_t>());
  return highest;
}

TEST(ChangeFeedCommands, StartUpFindsTheBuiltExtensionAndKeepsTheSiteId) {
  TempDir tmp;
  std::string first;
  // Both runs use the same data directory, so the second process must report the id the first one
  // stored.
  for (int run = 0; run < 2; ++run) {
    // No TESSARYN_EXTENSIONS_DIR: the build tree's extensions folder is used.
    CmdProcess cmd(tmp / "data", {{"TESSARYN_EXTENSIONS_DIR", std::nullopt}});
    const std::string site = cmd.ok("db_get_site_id");
    EXPECT_TRUE(std::regex_match(site, std::regex("[0-9A-F]{32}"))) << site;
    EXPECT_NE(std::find(cmd.startup_lines.begin(), cmd.startup_lines.end(),
                        "[db] cr-sqlite extension loaded, CRR enabled"),
              cmd.startup_lines.end());
    if (run == 0) first = site;
    EXPECT_EQ(site, first);
    EXPECT_EQ(cmd.finish(), 0);
    // Read after finish, so that messages written during the exit step are included.
    EXPECT_EQ(cmd.child.stderrText().find("crsql_finalize error"), std::string::npos);
  }
}

TEST(ChangeFeedCommands, WithoutTheExtensionOnlyTheSyncStateWorks) {
  TempDir tmp;
  CmdProcess cmd(tmp / "data");
  EXPECT_EQ(cmd.err("db_get_site_id"), "failed to prepare site_id query: no such function: crsql_site_id");
  EXPECT_EQ(cmd.err("db_get_changes_since", {{"peerSiteId", "AB"}, {"sinceVersion", 0}}),
            "failed to prepare changes query: no such table: crsql_changes");
  // Even an empty batch fails, because the statement on crsql_changes is prepared whether or not
  // there are changes to apply.
  EXPECT_EQ(cmd.err("db_apply_changes", {{"changes", Json::array()}}),
            "failed to prepare apply changes: no such table: crsql_changes");
  cmd.ok("db_save_cr_sync_state", {{"peerId", "p1"}, {"siteId", "AA"}, {"lastSeenVersion", 3}});
  cmd.ok("db_save_cr_sync_state", {{"peerId", "p2"}, {"siteId", "BB"}, {"lastSeenVersion", 1}});
  // Saving p1 again replaces its entry: three saves leave two states, and p1 holds CC and 9
  // instead of AA and 3.
  cmd.ok("db_save_cr_sync_state", {{"peerId", "p1"}, {"siteId", "CC"}, {"lastSeenVersion", 9}});
  const Json states = cmd.ok("db_get_cr_sync_states");
  ASSERT_EQ(states.size(), 2u);
  for (const auto& state : states) {
    if (state["peerId"] == "p1") {
      EXPECT_EQ(state.dump(), R"({"peerId":"p1","siteId":"CC","lastSeenVersion":9})");
    }
  }
  EXPECT_EQ(cmd.finish(), 0);
}

TEST(ChangeFeedCommands, VersionsBoundsAndTheAskingSite) {
  TempDir tmp;
  const Json incoming = messages_from_elsewhere(tmp.path(), 2);
  const std::string origin = incoming[0]["siteId"];
  CmdProcess cmd(tmp / "data", with_extension());
  // An empty batch answers the current highest version.
  EXPECT_EQ(cmd.ok("db_apply_changes", {{"changes", Json::array()}}), 0);
  const int64_t version = cmd.ok("db_apply_changes", {{"changes", incoming}}).get<int64_t>();
  EXPECT_GT(version, 0);
  EXPECT_EQ(cmd.ok("db_apply_changes", {{"changes", Json::array()}}), version);

  const Json all = cmd.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  EXPECT_EQ(all.size(), incoming.size());
  EXPECT_EQ(highest_version(all), version);
  // sinceVersion is exclusive: asking from the highest version itself returns nothing.
  EXPECT_EQ(cmd.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", version}}), Json::array());
  // The site the changes came from does not get them back; invalid hex excludes everything.
  EXPECT_EQ(cmd.ok("db_get_changes_since", {{"peerSiteId", origin}, {"sinceVersion", 0}}), Json::array());
  EXPECT_EQ(cmd.ok("db_get_changes_since", {{"peerSiteId", "zz"}, {"sinceVersion", 0}}), Json::array());
  EXPECT_EQ(cmd.finish(), 0);
}

TEST(ChangeFeedCommands, AMessageDeletedHereIsRemovedAgainAfterTheMerge) {
  TempDir tmp;
  const Json incoming = messages_from_elsewhere(tmp.path(), 2);
  {
    // This first run only creates and migrates the database, so that the deleted_messages table
    // exists for the insert below.
    CmdProcess cmd(tmp / "data", with_extension());
    cmd.finish();
  }
  {
    auto conn = db::Connection::open(tmp / "data" / "tessaryn.db");
    ASSERT_TRUE(conn.ok());
    // The deletion of m1 is on record before the message itself arrives.
    ASSERT_TRUE(conn->exec("INSERT INTO deleted_messages (id, deleted_at) VALUES ('m1', 1)").ok());
  }
  CmdProcess cmd(tmp / "data", with_extension());
  const int64_t version = cmd.ok("db_apply_changes", {{"changes", incoming}}).get<int64_t>();
  const Json after = cmd.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  // The version answered must cover the removal of m1 too, not just the merged changes.
  EXPECT_EQ(highest_version(after), version);
  // m0 arrived; m1 arrived and went again, which is itself a change (its end).
  int m1_entries = 0;
  for (const auto& c : after) {
    // An even cl marks a deleted row: m1 was inserted with 1 and removed with 2, while m0 stays at
    // 1.
    if (c["cid"] == "*" && c["cl"] == 2) ++m1_entries;
  }
  EXPECT_EQ(m1_entries, 1);
  EXPECT_EQ(cmd.finish(), 0);
  ReplicaSite check(tmp / "data" / "tessaryn.db");
  EXPECT_EQ(check.scalar("SELECT group_concat(id) FROM messages"), "m0");
}

TEST(ChangeFeedCommands, ABatchFailingAtItsThirdChangeKeepsTheFirstTwo) {
  TempDir tmp;
  Json incoming = messages_from_elsewhere(tmp.path(), 1);
  ASSERT_GE(incoming.size(), 4u);
  Json batch = {incoming[0], incoming[1], incoming[2]};
  // The quoting is well formed but the bytes are no valid key, so the failure comes at the third
  // change, after two were applied.
  batch[2]["pk"] = "X'00FF'";
  CmdProcess cmd(tmp / "data", with_extension());
  EXPECT_EQ(cmd.err("db_apply_changes", {{"changes", batch}}),
            "failed to apply change: malformed primary key");
  const Json kept = cmd.ok("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["cid"], incoming[0]["cid"]);
  EXPECT_EQ(kept[1]["cid"], incoming[1]["cid"]);
  EXPECT_EQ(cmd.finish(), 0);
}

}  // namespace
}  // namespace tessaryn::test
