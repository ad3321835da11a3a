// The command registry in-process: argument checking, unknown commands, the
// panic boundary with its crash reports, and poisoned locks afterwards.
#include "core/app/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/app/bounded_json.hpp"
#include "core/app/crash_hook.hpp"
#include "core/app/panic.hpp"
#include "core/app/startup.hpp"
#include "core/app/stdio_bridge.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

using namespace tessaryn;
using namespace tessaryn::test;

namespace {

// Runs a real core on a temporary data directory, with the full command registry plus a few
// commands that echo, panic or throw on demand. The tests call the registry directly, so a panic
// has to be caught in this very process.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be set before start_core() reads them. The last argument overwrites the
    // value left by the previous test in the same process.
    setenv("TESSARYN_DATA_DIR", tmp.path().c_str(), 1);
    // The directory does not exist, so no extension is found and the core runs without it.
    setenv("TESSARYN_EXTENSIONS_DIR", (tmp / "no-extensions").c_str(), 1);
    auto started = start_core();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use core without
    // checking it.
    ASSERT_TRUE(started) << started.error();
    core = std::move(started).value();

    // The third field of "note" marks it as optional. Returning the arguments unchanged lets a
    // test see what reached the command.
    registry.add({"test_echo",
                  {{"text", ArgType::String}, {"count", ArgType::Integer}, {"note", ArgType::String, true}},
                  [](Core&, const Json& args) -> Result<Json> { return args; }});
    registry.add({"test_panic", {}, [](Core&, const Json&) -> Result<Json> { panic("boom"); }});
    // An int carries no message, so this covers the path for exceptions the panic boundary knows
    // nothing about.
    registry.add({"test_throw_int", {}, [](Core&, const Json&) -> Result<Json> { throw 7; }});
    // The guard is still alive when the panic leaves the handler, and that is what poisons the
    // lock.
    registry.add({"test_panic_in_db_lock", {}, [](Core& c, const Json&) -> Result<Json> {
                    auto held = c.db.lock();
                    panic("inside the database lock");
                  }});
    registry.add({"test_panic_in_identity_lock", {}, [](Core& c, const Json&) -> Result<Json> {
                    auto held = c.identity.lock();
                    panic("inside the identity lock");
                  }});
  }

  // Opens its own connection to the file, because the core's database lock may be poisoned when
  // this is called.
  int64_t crashCount() {
    auto conn = open_database(tmp / "tessaryn.db");
    return query_int(conn, "SELECT COUNT(*) FROM crash_reports");
  }

  // Members are destroyed in reverse order, so the core closes its database before the directory
  // is removed.
  TempDir tmp;
  std::unique_ptr<Core> core;
  // Built anew for each test, so the test commands are added once per registry.
  CommandRegistry registry = make_command_registry();
};

}  // namespace

TEST_F(RegistryTest, ArgumentsAreCheckedBeforeTheCommandRuns) {
  struct Case {
    Json args;
    std::string error;  // empty: the call succeeds
  };
  // A null counts as absent: fine for the optional "note", a missing key for the required "text".
  // Unknown keys are let through, and 1.5 is refused, not rounded.
  const Case cases[] = {
      {{{"text", "a"}, {"count", 1}}, ""},
      {{{"text", "a"}, {"count", 1}, {"note", nullptr}}, ""},
      {{{"text", "a"}, {"count", 1}, {"note", "n"}, {"extra", true}}, ""},
      {{{"count", 1}}, "invalid args `text` for command `test_echo`: missing required key text"},
      {{{"text", nullptr}, {"count", 1}},
       "invalid args `text` for command `test_echo`: missing required key text"},
      {{{"text", 5}, {"count", 1}}, "invalid args `text` for command `test_echo`: expected a string"},
      {{{"text", "a"}, {"count", 1.5}}, "invalid args `count` for command `test_echo`: expected an integer"},
      {{{"text", "a"}, {"count", 1}, {"note", 3}},
       "invalid args `note` for command `test_echo`: expected a string"},
      {Json::array(), "invalid args for command test_echo: expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = registry.call(*core, "test_echo", c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      // The echo equals the input as a whole, so checking neither drops the extra key nor removes
      // the null.
      EXPECT_EQ(*result, c.args);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_EQ(registry.call(*core, "no_such_thing", Json::object()).error(), "unknown command: no_such_thing");
}

TEST_F(RegistryTest, APanicIsRecordedAndTheProcessGoesOn) {
  // Taken before the panic and in whole seconds like the stored timestamp, so the bounds below are
  // inclusive.
  const auto before = std::time(nullptr);
  auto result = registry.call(*core, "test_panic", Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "command test_panic panicked: boom");
  // Reports are keyed by millisecond and the first one in a millisecond wins.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(registry.call(*core, "test_throw_int", Json::object()));

  auto conn = open_database(tmp / "tessaryn.db");
  // Sorting by the error text puts "boom" before "unknown panic", whatever order the rows were
  // stored in.
  auto stmt = conn.prepare(
      "SELECT id, timestamp, error, stack, app_version, os, source FROM crash_reports ORDER BY error");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0).substr(0, 6), "crash-");
  EXPECT_GE(stmt->column_int64(1), before);
  EXPECT_LE(stmt->column_int64(1), std::time(nullptr));
  EXPECT_EQ(stmt->column_text(2), "boom");
  // Only the file name is matched, so the test does not depend on the line where panic() is
  // called.
  EXPECT_NE(stmt->column_text(3).find("registry_test.cpp:"), std::string_view::npos);
  EXPECT_EQ(stmt->column_text(4), "0.6.1");
  EXPECT_EQ(stmt->column_text(5), "linux");
  EXPECT_EQ(stmt->column_text(6), "core-panic");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(2), "unknown panic");

  // Locks that were not held stay usable.
  EXPECT_TRUE(registry.call(*core, "db_get_migration_version", Json::object()));
}

TEST_F(RegistryTest, TwoCrashesInTheSameMillisecondKeepTheFirstReport) {
  // One captured time is passed to both calls, which makes the collision certain and not a matter
  // of speed.
  const auto now = std::chrono::system_clock::now();
  record_native_crash(tmp / "tessaryn.db", "first", "a.cpp:1:1", now);
  record_native_crash(tmp / "tessaryn.db", "second", "a.cpp:2:1", now);
  auto conn = open_database(tmp / "tessaryn.db");
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM crash_reports"), 1);
  EXPECT_EQ(query_text(conn, "SELECT error FROM crash_reports"), "first");
  // The id is "crash-" followed by the milliseconds since the epoch in lower-case hex, so 255
  // would give "crash-ff". Six characters, at most 16 digits and the terminator fit into the 32
  // bytes.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  char expected_id[32];
  std::snprintf(expected_id, sizeof expected_id, "crash-%llx", static_cast<unsigned long long>(millis));
  EXPECT_EQ(query_text(conn, "SELECT id FROM crash_reports"), expected_id);
}

TEST_F(RegistryTest, APanicInsideALockPoisonsThatLockOnly) {
  ASSERT_FALSE(registry.call(*core, "test_panic_in_db_lock", Json::object()));
  EXPECT_EQ(registry.call(*core, "db_get_migration_version", Json::object()).error(),
            "db lock failed: poisoned lock: another task failed inside");
  // The report was saved although the panic happened inside the database lock, so recording a
  // crash must not depend on taking that lock.
  EXPECT_EQ(crashCount(), 1);
  auto identity = core->identity.lock();
  EXPECT_TRUE(identity);
}

TEST_F(RegistryTest, APoisonedIdentityLockFailsLaterLocks) {
  ASSERT_FALSE(registry.call(*core, "test_panic_in_identity_lock", Json::object()));
  EXPECT_EQ(core->identity.lock().error(), "poisoned lock: another task failed inside");
  // The database lock was not held during the panic, so database commands go on working.
  EXPECT_TRUE(registry.call(*core, "db_get_migration_version", Json::object()));
}

TEST_F(RegistryTest, ExitStepAfterAPoisonedDatabaseLockReportsTheLockError) {
  ASSERT_FALSE(registry.call(*core, "test_panic_in_db_lock", Json::object()));
  // Capturing has to start before the exit step runs. The whole text is compared, so the lock
  // error must be the only thing written.
  testing::internal::CaptureStderr();
  exit_step(*core);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "[db] crsql_finalize error on exit: database lock failed: poisoned lock: another task failed inside\n");
}

TEST_F(RegistryTest, StdioBridgeAnswersEveryLine) {
  struct Case {
    std::string line;
    Json answer;
  };
  // The id comes back as sent, whatever its JSON type, and is null when the request has none or is
  // not an object. Arguments that are null or left out count as an empty object.
  const Case cases[] = {
      {R"({"id":"a","cmd":"db_get_migration_version"})", {{"id", "a"}, {"ok", true}, {"result", 23}}},
      {R"({"id":[1],"cmd":"db_get_migration_version","args":null})",
       {{"id", {1}}, {"ok", true}, {"result", 23}}},
      {R"({"id":2,"cmd":"nope","args":{}})", {{"id", 2}, {"ok", false}, {"error", "unknown command: nope"}}},
      {R"({"cmd":"test_panic"})",
       {{"id", nullptr}, {"ok", false}, {"error", "command test_panic panicked: boom"}}},
      {R"([1,2])", {{"id", nullptr}, {"ok", false}, {"error", "request is not a JSON object"}}},
      {R"(not json)", {{"id", nullptr}, {"ok", false}, {"error", "request is not a JSON object"}}},
      {R"({"id":3})", {{"id", 3}, {"ok", false}, {"error", "request has no \"cmd\" text"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Json::parse(answer_request_line(registry, *core, c.line)), c.answer);
  }
}

// Large listings are written as text straight from the rows; what a bridge
// sends must not change by a byte, whatever the stored texts hold.
TEST_F(RegistryTest, ListingsWrittenAsTextMatchTheirPrintedDocumentsByteForByte) {
  // The texts cover what JSON output treats differently: characters that need escaping, control
  // bytes, multi-byte characters and invalid UTF-8. "\xe2\x82" is the start of a three-byte
  // character without its end.
  const std::string texts[] = {"plain",
                               "",
                               "quote \" and \\ backslash",
                               "line\nbreak\ttab\x01\x1f",
                               "del \x7f / slash",
                               "h\xc3\xa9llo \xf0\x9f\x98\x80",
                               "bad \xff\xfe bytes",
                               "cut \xe2\x82",
                               "</script>"};
  int n = 0;
  for (const std::string& text : texts) {
    // n is already incremented when the fields below use it. The first text gets id 01T0 with n =
    // 1: timestamp INT64_MAX, not encrypted. The second gets 01T1 with n = 2: timestamp -2,
    // encrypted.
    const std::string id = "01T" + std::to_string(n++);
    Json m = {{"id", id},
              {"senderPeerId", text},
              {"senderName", text},
              {"recipientPeerId", "p"},
              {"body", text},
              {"timestamp", n % 2 ? INT64_MAX : -n},
              {"messageType", text},
              {"replyTo", text},
              {"encrypted", n % 2 == 0},
              {"expiresAt", INT64_MIN + n}};
    ASSERT_TRUE(registry.call(*core, "db_add_message", {{"message", m}}));
  }
  // Gives one row edit data and another a delivery status, so the listings also hold values that
  // plain inserts do not set.
  ASSERT_TRUE(
      registry.call(*core, "db_edit_message",
                    {{"id", "01T1"}, {"newBody", "new \"body\""}, {"encrypted", true}, {"editedAt", 42}}));
  ASSERT_TRUE(registry.call(*core, "db_mark_delivered", {{"id", "01T2"}, {"status", 3}}));
  // Megabytes of text grow into fresh buffers of their own.
  for (int i = 0; i < 3; ++i) {
    // Each body is 1,048,576 bytes of one letter, a different one per row, so text from a mixed-up
    // buffer would show. The fields left out here are optional.
    Json big = {{"id", "01U" + std::to_string(i)},
                {"senderPeerId", "p"},
                {"senderName", "n"},
                {"recipientPeerId", "q"},
                {"body", std::string(std::size_t{1} << 20, static_cast<char>('a' + i))},
                {"timestamp", i}};
    ASSERT_TRUE(registry.call(*core, "db_add_message", {{"message", big}}));
  }

  // Nine texts make the ids 01T0 to 01T8, so 01T3 names a stored row and 01T9 does not. The last
  // call is no listing and shows that callText also serves ordinary commands.
  const std::pair<const char*, Json> calls[] = {{"db_get_all_messages", Json::object()},
                                                {"db_get_messages_since", {{"lastId", "01T3"}}},
                                                {"db_get_messages_since", {{"lastId", "01T9"}}},
                                                {"db_get_messages_since", Json::object()},
                                                {"db_get_migration_version", Json::object()}};
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name + args.dump());
    const Result<Json> document = registry.call(*core, name, args);
    const Result<std::string> text = registry.callText(*core, name, args);
    // Both ways must agree on success before the contents are compared. If both fail, the error
    // texts must match and there is no document to print.
    ASSERT_EQ(document.ok(), text.ok());
    if (!document) {
      EXPECT_EQ(text.error(), document.error());
      continue;
    }
    EXPECT_EQ(*text, dump_json(*document));
    const Json request = {{"id", "r"}, {"cmd", name}, {"args", args}};
    // The same result inside a full answer line, where the surrounding id and ok fields must also
    // be printed identically.
    EXPECT_EQ(answer_request_line(registry, *core, request.dump()),
              dump_json(Json{{"id", "r"}, {"ok", true}, {"result", *document}}));
  }
}
