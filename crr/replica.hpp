// The extension's state on one connection: cached statements, this file's
// site, the version of the transaction being written, and the replicated
// tables. Everything it keeps in memory can be rebuilt from the file, so a
// rolled-back transaction only makes it forget.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/result.hpp"
#include "crr/sqlite_api.hpp"

namespace crr {

using tessaryn::Result;

// The clock entry of a row itself (not of a column): its causal length.
inline constexpr std::string_view kRowEntry = "*";
inline constexpr int kSiteIdBytes = 16;
// Ordinal of this file's own site in the site table.
inline constexpr int64_t kLocalSite = 0;

struct TableInfo {
  std::string name;
  std::vector<std::string> keys;     // primary-key columns, in key order
  std::vector<std::string> columns;  // every other column, in table order
  std::string clock;                 // quoted name of its clock table

  int column_index(std::string_view column) const;
};

// Quotes an identifier, or a text as a string literal, for SQL text.
std::string quoted(std::string_view name);
std::string literal(std::string_view text);
std::string clock_table_name(std::string_view table);

// A statement lent from the cache; it is reset when the loan ends.
class Borrowed {
 public:
  explicit Borrowed(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Borrowed(Borrowed&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  Borrowed& operator=(Borrowed&&) = delete;
  ~Borrowed();
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

class Replica {
 public:
  explicit Replica(sqlite3* db);
  ~Replica();
  Replica(const Replica&) = delete;
  Replica& operator=(const Replica&) = delete;

  sqlite3* db() const { return db_; }
  std::string error() const { return sqlite3_errmsg(db_); }

  Result<Borrowed> statement(const std::string& sql);
  // Steps a borrowed statement to completion.
  Result<void> run(Borrowed& stmt);
  // Steps once: true with a row, false when done.
  Result<bool> step(Borrowed& stmt);
  Result<void> exec(const std::string& sql);
  // Finalizes every cached statement; they are prepared again on demand.
  void finalize();

  // Creates the extension's own tables and this file's site ID if missing.
  Result<void> prepare_file();
  Result<std::string> site_id();
  // The ordinal of a site, registering a site seen for the first time.
  Result<int64_t> site_ordinal(std::string_view site);
  Result<std::string> site_of(int64_t ordinal);

  // The version every change of the current write transaction gets, and the
  // order of each change within it.
  Result<int64_t> db_version();
  int64_t next_seq() { return seq_++; }

  // The replicated table of that name, or null.
  Result<const TableInfo*> table(std::string_view name);
  Result<std::vector<const TableInfo*>> tables();
  void forget_tables() { tables_loaded_ = false; }

  void transaction_ended(bool committed);

  // True while a merge writes to a replicated table: those writes are not
  // local changes.
  bool merging = false;

 private:
  Result<void> load_tables();

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
  std::optional<std::string> site_id_;
  std::optional<int64_t> version_;
  int64_t seq_ = 0;
  bool tables_loaded_ = false;
  std::map<std::string, TableInfo, std::less<>> tables_;
};

}  // namespace crr
