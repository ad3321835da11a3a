// Reads and writes of clock entries; see clock.hpp.
#include "crr/clock.hpp"

namespace crr {
namespace {

// Keeps the entries of one clock table through statements borrowed from the Replica. A row's own
// entry sits under the column name '*', beside the entries of its columns, all found by the
// encoded key. The writers ask for db_version() before next_seq(), because the first db_version()
// of a transaction restarts the sequence at 0. Setting a causal length clears the column entries,
// so it has to come before any column of the new life is written.
void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bind_blob(sqlite3_stmt* stmt, int index, const std::string& bytes) {
  sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

}  // namespace

Result<int64_t> Clock::causal_length(const std::string& key) {
  auto stmt = replica_.statement("SELECT col_version FROM " + table_.clock + " WHERE pk = ?1 AND cid = '*'");
  if (!stmt) return std::move(stmt).take_error();
  bind_blob(stmt->get(), 1, key);
  auto row = replica_.step(*stmt);
  if (!row) return std::move(row).take_error();
  return *row ? sqlite3_column_int64(stmt->get(), 0) : 0;
}

// Column entries go first, then the row's own entry is replaced: with '*' at 1 and entries for a
// and b, a call with length 2 leaves only '*' at 2. The length is stored as given; stepping it
// correctly is up to the caller.
Result<void> Clock::set_causal_length(const std::string& key, int64_t length, int64_t site) {
  auto version = replica_.db_version();
  if (!version) return std::move(version).take_error();
  {
    auto drop = replica_.statement("DELETE FROM " + table_.clock + " WHERE pk = ?1 AND cid <> '*'");
    if (!drop) return std::move(drop).take_error();
    bind_blob(drop->get(), 1, key);
    if (auto r = replica_.run(*drop); !r) return r;
  }
  auto write =
      replica_.statement("INSERT OR REPLACE INTO " + table_.clock +
                         " (pk, cid, col_version, db_version, site, seq) VALUES (?1, '*', ?2, ?3, ?4, ?5)");
  if (!write) return std::move(write).take_error();
  bind_blob(write->get(), 1, key);
  sqlite3_bind_int64(write->get(), 2, length);
  sqlite3_bind_int64(write->get(), 3, *version);
  sqlite3_bind_int64(write->get(), 4, site);
  sqlite3_bind_int64(write->get(), 5, replica_.next_seq());
  return replica_.run(*write);
}

Result<std::optional<ColumnClock>> Clock::column(const std::string& key, std::string_view cid) {
  auto stmt =
      replica_.statement("SELECT col_version, site FROM " + table_.clock + " WHERE pk = ?1 AND cid = ?2");
  if (!stmt) return std::move(stmt).take_error();
  bind_blob(stmt->get(), 1, key);
  bind_text(stmt->get(), 2, cid);
  auto row = replica_.step(*stmt);
  if (!row) return std::move(row).take_error();
  // No entry is an empty optional, kept apart from a failed read.
  if (!*row) return std::optional<ColumnClock>();
  return std::optional<ColumnClock>(
      ColumnClock{sqlite3_column_int64(stmt->get(), 0), sqlite3_column_int64(stmt->get(), 1)});
}

// Stores the given version and site over whatever was there, without comparing them. The
// db_version is this file's own even when clock.site names another site, since it tells when the
// value was written here.
Result<void> Clock::set_column(const std::string& key, std::string_view cid, ColumnClock clock) {
  auto version = replica_.db_version();
  if (!version) return std::move(version).take_error();
  auto write =
      replica_.statement("INSERT OR REPLACE INTO " + table_.clock +
                         " (pk, cid, col_version, db_version, site, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!write) return std::move(write).take_error();
  bind_blob(write->get(), 1, key);
  bind_text(write->get(), 2, cid);
  sqlite3_bind_int64(write->get(), 3, clock.version);
  sqlite3_bind_int64(write->get(), 4, *version);
  sqlite3_bind_int64(write->get(), 5, clock.site);
  sqlite3_bind_int64(write->get(), 6, replica_.next_seq());
  return replica_.run(*write);
}

Result<void> Clock::bump_column(const std::string& key, std::string_view cid) {
  auto version = replica_.db_version();
  if (!version) return std::move(version).take_error();
  // One upsert both reads and raises the version. A column at version 3 from site 2 ends at
  // version 4 with site 0, which is kLocalSite; a column with no entry starts at 1.
  auto write = replica_.statement(
      "INSERT INTO " + table_.clock +
      " (pk, cid, col_version, db_version, site, seq) VALUES (?1, ?2, 1, ?3, 0, ?4)"
      " ON CONFLICT (pk, cid) DO UPDATE SET col_version = col_version + 1, db_version = excluded.db_version,"
      " site = 0, seq = excluded.seq");
  if (!write) return std::move(write).take_error();
  bind_blob(write->get(), 1, key);
  bind_text(write->get(), 2, cid);
  sqlite3_bind_int64(write->get(), 3, *version);
  sqlite3_bind_int64(write->get(), 4, replica_.next_seq());
  return replica_.run(*write);
}

}  // namespace crr
