// In-process replica sites for the change-tracking tests; see replica_site.hpp.
#include "tests/crr/replica_site.hpp"

#include <gtest/gtest.h>

#include "core/app/startup.hpp"
#include "core/db/migrations.hpp"

namespace tessaryn::test {
namespace {

// Gives tests a database with the core's commands in their own process: the constructor opens the
// file, moves the connection into a Core, and call sends each command through the registry to it.
// Problems are reported as test failures; if the open fails, core_ stays null and the other
// methods check for that. build_file_at_version works without open_database so that it can stop at
// a chosen version, and loads the extension itself before the first migration.
void load_extension(db::Connection& conn) {
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  char* message = nullptr;
  const int rc = sqlite3_load_extension(conn.handle(), kExtension.c_str(), nullptr, &message);
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
}

}  // namespace

ReplicaSite::ReplicaSite(const std::filesystem::path& db_path, bool with_extension)
    : registry_(make_command_registry()) {
  auto conn = open_database(db_path, with_extension ? std::optional(kExtension) : std::nullopt);
  if (!conn) {
    ADD_FAILURE() << conn.error();
    // Leaves core_ null, so a later call returns an error and scalar returns an empty string.
    return;
  }
  core_ = std::make_unique<Core>();
  *core_->db.lock().value() = std::move(*conn);
  core_->db_path = db_path;
}

ReplicaSite::~ReplicaSite() {
  // Must run while the connection is still open, which is until core_ is destroyed after this
  // body.
  if (core_) (void)db::finalize_crr(core_->db);
}

Result<Json> ReplicaSite::call(const std::string& cmd, const Json& args) {
  if (!core_) return fail("site did not open");
  return registry_.call(*core_, cmd, args);
}

Json ReplicaSite::ok(const std::string& cmd, const Json& args) {
  auto result = call(cmd, args);
  EXPECT_TRUE(result.ok()) << cmd << ": " << (result.ok() ? "" : result.error());
  // On failure the test is already marked, and the caller goes on with a null value.
  return result.ok() ? *result : Json();
}

std::string ReplicaSite::err(const std::string& cmd, const Json& args) {
  auto result = call(cmd, args);
  EXPECT_FALSE(result.ok()) << cmd << " succeeded";
  return result.ok() ? "" : result.error();
}

void ReplicaSite::exec(const std::string& sql) {
  ASSERT_TRUE(core_);
  auto conn = core_->db.lock();
  auto r = (*conn)->exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

std::string ReplicaSite::scalar(const std::string& sql) {
  if (!core_) return "";
  auto conn = core_->db.lock();
  auto stmt = (*conn)->prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
  if (!stmt) return "";
  auto row = stmt->step();
  EXPECT_TRUE(row.ok()) << sql;
  return row.ok() && *row ? std::string(stmt->column_text(0)) : "";
}

std::string ReplicaSite::messages() {
  // quote keeps NULL apart from an empty string and the number 1 from the text '1', so equal texts
  // mean equal types as well as equal values.
  return scalar(
      "SELECT group_concat(line, char(10)) FROM (SELECT quote(id) || ',' || quote(sender_peer_id) || ',' || "
      "quote(sender_name) || ',' || quote(recipient_peer_id) || ',' || quote(body) || ',' || "
      "quote(timestamp) || "
      "',' || quote(encrypted) || ',' || quote(message_type) || ',' || quote(reply_to) || ',' || "
      "quote(edited) || "
      "',' || quote(edited_at) || ',' || quote(delivered) || ',' || quote(expires_at) AS line "
      "FROM messages ORDER BY id)");
}

Json ReplicaSite::changesSince(int64_t version, const std::string& peer_site) {
  return ok("db_get_changes_since", {{"peerSiteId", peer_site}, {"sinceVersion", version}});
}

void build_file_at_version(const std::filesystem::path& db_path, uint32_t version, bool replicated) {
  auto conn = db::Connection::open(db_path);
  ASSERT_TRUE(conn.ok()) << conn.error();
  if (replicated) load_extension(*conn);
  for (const db::Migration& m : db::migration_list()) {
    // Relies on the list being in ascending order: for version 16 the loop ends at the first
    // migration numbered 17 or more.
    if (m.version > version) break;
    // A migration without SQL text is carried out by code instead.
    if (m.sql.empty()) {
      auto r = db::migrate_v17_delivered(*conn);
      ASSERT_TRUE(r.ok()) << r.error();
      continue;
    }
    // The schema change and its version number are committed together, so the file does not claim
    // a version it lacks.
    auto r = conn->exec("BEGIN;" + std::string(m.sql) +
                        ";PRAGMA user_version = " + std::to_string(m.version) + ";COMMIT;");
    ASSERT_TRUE(r.ok()) << m.name << ": " << r.error();
  }
  if (replicated) {
    auto r = db::run_crr(*conn);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(conn->exec("SELECT crsql_finalize();").ok());
  }
}

}  // namespace tessaryn::test
