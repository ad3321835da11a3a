// Database fixtures; see fixtures.hpp.
#include "tests/support/fixtures.hpp"

#include <stdexcept>

#include "core/db/migrations.hpp"

namespace tessaryn::test {

// Databases are opened, built at an older schema and queried here, with every database error
// turned into an exception so that a test stops at once. The query helpers build on query_column,
// which reads all rows even when only the first is wanted.
db::Connection open_database(const std::filesystem::path& path) {
  auto conn = db::Connection::open(path);
  if (!conn) throw std::runtime_error("cannot open " + path.string() + ": " + conn.error());
  return std::move(conn).value();
}

void make_database_at_version(const std::filesystem::path& path, uint32_t version,
                              const std::string& extra_sql) {
  if (version >= 17) throw std::invalid_argument("fixtures stop before version 17");
  auto conn = open_database(path);
  for (const auto& m : db::migration_list()) {
    // Stopping at the first newer version relies on the list being in ascending order.
    if (m.version > version) break;
    if (auto r = conn.exec(std::string(m.sql)); !r) throw std::runtime_error(r.error());
  }
  // The version is stamped after the migrations have run, and the extra SQL then sees the finished
  // schema.
  std::string sql = "PRAGMA user_version = " + std::to_string(version) + ";" + extra_sql;
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error());
}

std::string query_text(db::Connection& conn, const std::string& sql) {
  auto rows = query_column(conn, sql);
  return rows.empty() ? std::string() : rows.front();
}

// A query without rows gives empty text, on which std::stoll throws std::invalid_argument.
int64_t query_int(db::Connection& conn, const std::string& sql) { return std::stoll(query_text(conn, sql)); }

std::vector<std::string> query_column(db::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  std::vector<std::string> out;
  while (true) {
    auto row = stmt->step();
    if (!row) throw std::runtime_error(row.error());
    if (!*row) return out;
    out.emplace_back(stmt->column_text(0));
  }
}

}  // namespace tessaryn::test
