// A tessaryn-cmd process on a fresh data directory, plus direct access to
// its database file for arranging rows the commands cannot write (old
// timestamps, rows from earlier schema versions) and for checking columns.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/db/connection.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {

class DbFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  CmdProcess cmd{tmp / "data"};

  // The first answer means start-up (and the migrations) are done.
  void SetUp() override { ASSERT_EQ(cmd.ok("db_get_migration_version"), 23); }

  std::filesystem::path dbPath() const { return tmp / "data" / "tessaryn.db"; }

  db::Connection openDb() {
    auto conn = db::Connection::open(dbPath());
    EXPECT_TRUE(conn.ok()) << conn.error();
    sqlite3_busy_timeout(conn->handle(), 5000);
    return std::move(conn).value();
  }

  // Runs statements on the file beside the running process.
  void sql(const std::string& text) {
    auto conn = openDb();
    auto r = conn.exec(text);
    ASSERT_TRUE(r.ok()) << r.error() << " in " << text;
  }

  // The first column of the first row, as text.
  std::string sqlText(const std::string& query) {
    auto conn = openDb();
    auto stmt = conn.prepare(query);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << query;
    return std::string(stmt->column_text(0));
  }

  static Json message(const std::string& id, const std::string& from, const std::string& to,
                      const std::string& body = "hi") {
    return Json{
        {"id", id},     {"senderPeerId", from},      {"senderName", from + "-name"}, {"recipientPeerId", to},
        {"body", body}, {"timestamp", 1700000000000}};
  }

  void add(const Json& m) { EXPECT_EQ(cmd.ok("db_add_message", {{"message", m}}), true); }

  static std::vector<std::string> idsOf(const Json& rows, const char* key = "id") {
    std::vector<std::string> out;
    for (const Json& row : rows)
      out.push_back(row.is_string() ? row.get<std::string>() : row.at(key).get<std::string>());
    return out;
  }

  // For listings in table order, which promise no particular order.
  static std::vector<std::string> sortedIds(const Json& rows, const char* key = "id") {
    auto out = idsOf(rows, key);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace tessaryn::test
