// Per-connection state of the extension; see replica.hpp.
#include "crr/replica.hpp"

#include <algorithm>

namespace crr {
namespace {

using tessaryn::fail;

// Gives the extension its statements, site numbers, transaction version and table list on one
// connection. What is read from the file is kept in members on first use, and transaction_ended
// drops what may no longer hold. Most SQL runs through statement(), step() and run() on cached
// statements, and db_version() relies on tables() to reach every clock. The schema text may run
// repeatedly: existing tables and rows stay, so the site ID at ordinal 0 is drawn only when it is
// missing.
constexpr const char* kPrepareFile = R"(
CREATE TABLE IF NOT EXISTS __crr_sites (ordinal INTEGER PRIMARY KEY, site_id BLOB NOT NULL UNIQUE);
INSERT OR IGNORE INTO __crr_sites (ordinal, site_id) VALUES (0, randomblob(16));
CREATE TABLE IF NOT EXISTS __crr_version (id INTEGER PRIMARY KEY CHECK (id = 0), db_version INTEGER NOT NULL);
INSERT OR IGNORE INTO __crr_version (id, db_version) VALUES (0, 0);
CREATE TABLE IF NOT EXISTS __crr_columns (
  table_name TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, key_order INTEGER NOT NULL,
  PRIMARY KEY (table_name, position));
CREATE TABLE IF NOT EXISTS __crr_untracked (table_name TEXT PRIMARY KEY, writes INTEGER NOT NULL);
)";

}  // namespace

// Searches only the non-key columns, so a key column also gives -1.
int TableInfo::column_index(std::string_view column) const {
  auto it = std::find(columns.begin(), columns.end(), column);
  return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

namespace {

std::string enclosed(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    // Doubling the quote keeps it inside the text: a"b becomes "a""b".
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string quoted(std::string_view name) { return enclosed(name, '"'); }
std::string literal(std::string_view text) { return enclosed(text, '\''); }

std::string clock_table_name(std::string_view table) { return std::string(table) + "__crr_clock"; }

Borrowed::~Borrowed() {
  // Null after a move, so only the last holder resets. The reset ends an unfinished read and
  // readies the statement for its next loan.
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Replica::Replica(sqlite3* db) : db_(db) {}

Replica::~Replica() { finalize(); }

Result<Borrowed> Replica::statement(const std::string& sql) {
  // The SQL text is the key, so two loans of the same text share one statement; the first must end
  // before the second begins.
  if (auto it = cache_.find(sql); it != cache_.end()) return Borrowed(it->second);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    return fail(error());
  cache_.emplace(sql, stmt);
  return Borrowed(stmt);
}

Result<bool> Replica::step(Borrowed& stmt) {
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error());
}

Result<void> Replica::run(Borrowed& stmt) {
  for (;;) {
    auto row = step(stmt);
    if (!row) return std::move(row).take_error();
    if (!*row) return {};
  }
}

Result<void> Replica::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  // Copied before message is freed; the connection's error stands in when there is no message.
  std::string text = message ? message : error();
  sqlite3_free(message);
  return fail(text);
}

// No loan may be out at this point, as its pointer would dangle. Clearing the cache lets a second
// call find nothing to do, such as the destructor's after the close notice.
void Replica::finalize() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
}

Result<void> Replica::prepare_file() {
  // A savepoint works inside and outside an open transaction alike.
  if (auto r = exec(std::string("SAVEPOINT crr_prepare;") + kPrepareFile + "RELEASE crr_prepare;"); !r) {
    (void)exec("ROLLBACK TO crr_prepare; RELEASE crr_prepare;");
    // ROLLBACK TO leaves the savepoint open, hence the RELEASE after it. The result of that
    // cleanup is dropped so that the first error is reported.
    return r;
  }
  return {};
}

Result<std::string> Replica::site_id() {
  if (site_id_) return *site_id_;
  auto read = [&]() -> Result<std::optional<std::string>> {
    auto stmt = statement("SELECT site_id FROM __crr_sites WHERE ordinal = 0");
    if (!stmt) return std::move(stmt).take_error();
    auto row = step(*stmt);
    if (!row) return std::move(row).take_error();
    if (!*row) return std::optional<std::string>();
    // Copied into a string below because the blob belongs to the statement, which is reset on
    // return.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt->get(), 0));
    return std::optional<std::string>(
        std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt->get(), 0))));
  };
  auto site = read();
  // A missing table fails the read and a missing row leaves it empty; both lead to preparing the
  // file and one more try.
  if (!site || !*site) {
    if (auto r = prepare_file(); !r) return std::move(r).take_error();
    site = read();
    if (!site) return std::move(site).take_error();
    if (!*site) return fail("site ID missing");
  }
  site_id_ = **site;
  return *site_id_;
}

Result<int64_t> Replica::site_ordinal(std::string_view site) {
  auto own = site_id();
  if (!own) return std::move(own).take_error();
  if (site == *own) return kLocalSite;
  {
    auto find = statement("SELECT ordinal FROM __crr_sites WHERE site_id = ?1");
    if (!find) return std::move(find).take_error();
    sqlite3_bind_blob64(find->get(), 1, site.data(), site.size(), SQLITE_TRANSIENT);
    auto row = step(*find);
    if (!row) return std::move(row).take_error();
    if (*row) return sqlite3_column_int64(find->get(), 0);
  }
  // SQLite picks the ordinal, one above the largest: with only this file's own 0 present, the
  // first other site gets 1.
  auto add = statement("INSERT INTO __crr_sites (site_id) VALUES (?1) RETURNING ordinal");
  if (!add) return std::move(add).take_error();
  sqlite3_bind_blob64(add->get(), 1, site.data(), site.size(), SQLITE_TRANSIENT);
  auto row = step(*add);
  if (!row) return std::move(row).take_error();
  // Read before run(), which steps past the row.
  const int64_t ordinal = sqlite3_column_int64(add->get(), 0);
  if (auto r = run(*add); !r) return std::move(r).take_error();
  return ordinal;
}

Result<std::string> Replica::site_of(int64_t ordinal) {
  auto stmt = statement("SELECT site_id FROM __crr_sites WHERE ordinal = ?1");
  if (!stmt) return std::move(stmt).take_error();
  sqlite3_bind_int64(stmt->get(), 1, ordinal);
  auto row = step(*stmt);
  if (!row) return std::move(row).take_error();
  if (!*row) return fail("unknown site " + std::to_string(ordinal));
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt->get(), 0));
  return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt->get(), 0)));
}

Result<int64_t> Replica::db_version() {
  if (version_) return *version_;
  // The counter alone could fall behind the clocks when a statement that
  // raised it was rolled back on its own; never hand out a used version.
  auto all = tables();
  if (!all) return std::move(all).take_error();
  std::string sql = "UPDATE __crr_version SET db_version = max(db_version";
  // The coalesce is needed because an empty clock has no maximum, and one NULL would make the
  // whole max() NULL. A counter at 5 with one clock at 7 and one empty gives 8.
  for (const TableInfo* t : *all) sql += ", coalesce((SELECT max(db_version) FROM " + t->clock + "), 0)";
  sql += ") + 1 RETURNING db_version";
  auto stmt = statement(sql);
  if (!stmt) return std::move(stmt).take_error();
  auto row = step(*stmt);
  if (!row) return std::move(row).take_error();
  if (!*row) return fail("version counter missing");
  const int64_t version = sqlite3_column_int64(stmt->get(), 0);
  if (auto r = run(*stmt); !r) return std::move(r).take_error();
  version_ = version;
  seq_ = 0;
  return version;
}

// The next write transaction needs a fresh version either way. After a rollback the site ID and
// the table list may describe undone rows, so they are read again.
void Replica::transaction_ended(bool committed) {
  version_.reset();
  seq_ = 0;
  if (!committed) {
    site_id_.reset();
    tables_loaded_ = false;
  }
}

Result<void> Replica::load_tables() {
  // Pointers handed out earlier by table() and tables() become invalid here.
  tables_.clear();
  {
    auto exists = statement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '__crr_columns'");
    if (!exists) return std::move(exists).take_error();
    auto row = step(*exists);
    if (!row) return std::move(row).take_error();
    if (!*row) {
      // A file not yet prepared has no replicated tables; that counts as loaded, not as a failure.
      tables_loaded_ = true;
      return {};
    }
  }
  auto stmt =
      statement("SELECT table_name, name, key_order FROM __crr_columns ORDER BY table_name, position");
  if (!stmt) return std::move(stmt).take_error();
  // Keys are gathered aside because rows arrive by position, not in key order: b with key_order 2
  // and a with 1 are sorted to a, b.
  std::map<std::string, std::vector<std::pair<int, std::string>>> keys;
  for (;;) {
    auto row = step(*stmt);
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    const std::string table(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)));
    std::string column(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 1)));
    const int key_order = sqlite3_column_int(stmt->get(), 2);
    TableInfo& info = tables_[table];
    if (info.name.empty()) {
      info.name = table;
      info.clock = quoted(clock_table_name(table));
    }
    if (key_order > 0) {
      keys[table].emplace_back(key_order, std::move(column));
    } else {
      info.columns.push_back(std::move(column));
    }
  }
  for (auto& [table, parts] : keys) {
    std::sort(parts.begin(), parts.end());
    for (auto& part : parts) tables_[table].keys.push_back(std::move(part.second));
  }
  // Set last, so a failed read leaves the list to be loaded again.
  tables_loaded_ = true;
  return {};
}

Result<const TableInfo*> Replica::table(std::string_view name) {
  if (!tables_loaded_) {
    if (auto r = load_tables(); !r) return std::move(r).take_error();
  }
  auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &it->second;
}

Result<std::vector<const TableInfo*>> Replica::tables() {
  if (!tables_loaded_) {
    if (auto r = load_tables(); !r) return std::move(r).take_error();
  }
  std::vector<const TableInfo*> out;
  // The map yields names in sorted order, so db_version() builds the same text for the same tables
  // and finds its cached statement.
  for (auto& [name, info] : tables_) out.push_back(&info);
  return out;
}

}  // namespace crr
