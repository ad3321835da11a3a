// Start-up of the native core through the real tessaryn-cmd process: data
// directory, migrations of older files, the extension search and the exit step.
#include <gtest/gtest.h>

#include <fstream>

#include "core/db/migrations.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

using namespace tessaryn;
using namespace tessaryn::test;

namespace {

// Strictly greater, because a file at version 16 already has migration 16: from = 16 yields the 7
// lines for v17 to v23. The names come from the migration list itself, so only the wording of the
// line is fixed here.
std::vector<std::string> applied_lines(uint32_t from) {
  std::vector<std::string> lines;
  for (const auto& m : db::migration_list())
    if (m.version > from)
      lines.push_back("[db] applying migration v" + std::to_string(m.version) + ": " + std::string(m.name));
  return lines;
}

}  // namespace

TEST(Startup, FreshDataDirIsCreatedWithParentsAndFullyMigrated) {
  TempDir tmp;
  // None of the three levels exists yet.
  const auto data_dir = tmp / "a/b/c";
  CmdProcess cmd(data_dir);
  EXPECT_EQ(cmd.ok("db_get_migration_version"), 23);
  EXPECT_EQ(cmd.finish(), 0);

  auto expected = applied_lines(0);
  // 21 migrations lead to version 23, so two version numbers are unused. The count in the summary
  // is the number of migrations run, not the difference of the versions.
  ASSERT_EQ(expected.size(), 21u);
  expected.push_back("[db] migrations complete: v0 -> v23 (21 applied)");
  expected.push_back("[db] cr-sqlite extension not found, running without CRDT sync");
  EXPECT_EQ(cmd.startup_lines, expected);
  EXPECT_TRUE(std::filesystem::exists(data_dir / "tessaryn.db"));
  // Starting creates the database but no identity.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "identity.verifier"));
}

TEST(Startup, WithoutExtensionTheExitStepReportsTheFinalizeFailure) {
  TempDir tmp;
  CmdProcess cmd(tmp / "data");
  // The exit step runs while the process finishes, so its error text is read only afterwards. The
  // failure is reported but does not change the exit status.
  EXPECT_EQ(cmd.finish(), 0);
  EXPECT_EQ(cmd.child.stderrText(),
            "[db] crsql_finalize error on exit: crsql_finalize failed: no such function: crsql_finalize\n");
}

TEST(Startup, DataDirFallsBackToTheXdgDataDirectory) {
  TempDir tmp;
  auto env = core_env(tmp / "unused");
  // An empty optional takes the variable out of the child's environment. If it stayed set, it
  // would decide the directory and the fallback would not be reached.
  env["TESSARYN_DATA_DIR"] = std::nullopt;
  env["XDG_DATA_HOME"] = (tmp / "xdg").string();
  auto run = run_to_end(cmd_path(), {}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(tmp / "xdg/com.tessaryn.desktop/tessaryn.db"));
}

TEST(Startup, OlderFilesApplyOnlyTheMissingMigrations) {
  struct Case {
    uint32_t version;
    std::string summary;
  };
  // From version 5 there are 18 numbers up to 23 but 17 migrations, since one unused number lies
  // in between. From 16 on there is no gap.
  const Case cases[] = {
      {5, "[db] migrations complete: v5 -> v23 (17 applied)"},
      {16, "[db] migrations complete: v16 -> v23 (7 applied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir tmp;
    make_database_at_version(tmp / "tessaryn.db", c.version);
    CmdProcess cmd(tmp.path());
    EXPECT_EQ(cmd.ok("db_get_migration_version"), 23);
    auto expected = applied_lines(c.version);
    expected.push_back(c.summary);
    expected.push_back("[db] cr-sqlite extension not found, running without CRDT sync");
    EXPECT_EQ(cmd.startup_lines, expected);
  }
}

TEST(Startup, CurrentOrNewerFilesAreLeftAsTheyAre) {
  for (uint32_t version : {23u, 40u}) {
    SCOPED_TRACE(version);
    TempDir tmp;
    {
      // The block closes this connection before the process opens the file.
      auto conn = open_database(tmp / "tessaryn.db");
      ASSERT_TRUE(conn.exec("PRAGMA user_version = " + std::to_string(version)));
    }
    CmdProcess cmd(tmp.path());
    EXPECT_EQ(cmd.ok("db_get_migration_version"), version);
    // The line names the newest version the program knows, so it says v23 even for the file at 40,
    // while the command reports the file's own number.
    EXPECT_EQ(cmd.startup_lines.front(), "[db] schema up to date at v23");
  }
}

TEST(Startup, Version16MarksExistingMessagesSentAndDatesDeletedIds) {
  TempDir tmp;
  // The rows must be in place at version 15, so that migration 16 finds them when the process
  // starts.
  make_database_at_version(tmp / "tessaryn.db", 15,
                           "INSERT INTO messages (id, body) VALUES ('m1', 'a'), ('m2', 'b');"
                           "INSERT INTO deleted_messages (id) VALUES ('gone');");
  // Lower bound for deleted_at: the id had no date before, so the migration has to fill in a time
  // from its own run.
  const auto before = std::time(nullptr);
  CmdProcess cmd(tmp.path());
  EXPECT_EQ(cmd.ok("db_get_migration_version"), 23);
  EXPECT_EQ(cmd.finish(), 0);

  auto conn = open_database(tmp / "tessaryn.db");
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM messages WHERE delivered = 1"), 2);
  EXPECT_GE(query_int(conn, "SELECT deleted_at FROM deleted_messages WHERE id = 'gone'"), before);
  // An empty text means no row, so the table that records replication is not created without the
  // extension.
  EXPECT_EQ(query_text(conn, "SELECT name FROM sqlite_master WHERE name = '_crr_meta'"), "");
}

TEST(Startup, ReplicatedVersion16FileWithoutExtensionStopsAtMigration17) {
  TempDir tmp;
  // The row marks messages as replicated, and that makes migration 17 call crsql_begin_alter, a
  // function only the extension provides.
  make_database_at_version(tmp / "tessaryn.db", 16,
                           "CREATE TABLE _crr_meta (table_name TEXT PRIMARY KEY, enabled INTEGER NOT NULL "
                           "DEFAULT 0); INSERT INTO _crr_meta VALUES ('messages', 1);");
  auto run = run_to_end(cmd_path(), {}, core_env(tmp.path()));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("migration v17 crsql_begin_alter failed: no such function: crsql_begin_alter"),
            std::string::npos)
      << run.err;
  auto conn = open_database(tmp / "tessaryn.db");
  // The failed migration must leave no trace: the version stays at 16 and the new column is
  // absent.
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 16);
  EXPECT_EQ(query_text(conn, "SELECT name FROM pragma_table_info('messages') WHERE name = 'delivered'"), "");
}

TEST(Startup, SetUpFailuresStopTheStartWithTheirText) {
  TempDir tmp;
  // With a file where a directory is needed, creating "plain-file/sub" fails.
  std::ofstream(tmp / "plain-file") << "x";
  std::filesystem::create_directories(tmp / "ext");
  // The search finds the file by its name, but loading it fails. Unlike a missing extension, which
  // is only logged, this stops the start.
  std::ofstream(tmp / "ext/crsqlite.so") << "not a shared library";

  struct Case {
    std::string name;
    EnvChanges env;
    std::string expected;
  };
  const Case cases[] = {
      {"data dir below a file", core_env(tmp / "plain-file/sub"),
       "failed to create data dir: Not a directory"},
      {"extension that does not load", core_env(tmp / "data", tmp / "ext"),
       "failed to load cr-sqlite extension: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_to_end(cmd_path(), {}, c.env);
    EXPECT_NE(run.status, 0);
    // Only a part is matched, because the rest of the loader's message depends on the system.
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("[db] cr-sqlite extension"), std::string::npos);
  }
}
