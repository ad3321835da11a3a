// Owning wrappers over sqlite3 handles; see connection.hpp.
#include "core/db/connection.hpp"

namespace tessaryn::db {

// Handles are owned by exactly one object: a move leaves null behind, and finalising or closing
// null does nothing. A statement is used in the order bind, step, read columns, then reset before
// it is bound again. Binding returns the statement for chaining, so its errors are stored and
// surface at the next step. Connections close with sqlite3_close_v2, which defers the real close
// until the remaining statements are finalised, so either object may be destroyed first.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before step().
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const unsigned char> bytes) {
  note_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

void Statement::note_bind(int rc) {
  // The message is copied at once because the next call on the connection can overwrite it. Later
  // failures do not replace the first one.
  if (rc != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

Result<void> Statement::bound() const {
  if (!bind_error_.empty()) return fail(bind_error_);
  return {};
}

Result<bool> Statement::step() {
  // A parameter that failed to bind would otherwise be NULL, and the statement would run with it.
  if (!bind_error_.empty()) return fail(bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::move(row).take_error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  // sqlite3_reset keeps the bindings, so they are cleared separately. Its return value only
  // repeats the error of the last step, which step() has already reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.clear();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Statement::column_text(int col) const {
  // The text is fetched before its length, because fetching may convert the value and change its
  // size. The view points into SQLite's memory and ends with the next step or reset; NULL reads as
  // empty, so is_null tells the two apart.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!text) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::span<const unsigned char> Statement::column_blob(int col) const {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
  // SQLite gives a null pointer for a zero-length blob as well as for NULL.
  if (!data) return {};
  return {data, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // A failed open usually still yields a handle that must be closed, so it gets its owner before
  // the result is checked. The handle is null only when memory ran out, hence the fallback text.
  Connection conn(db);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return fail(message);
  }
  return conn;
}

Result<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  // The message belongs to SQLite and is copied before it is freed.
  std::string text = message ? message : errmsg();
  sqlite3_free(message);
  return fail(text);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminating NUL. Only the first statement in the
  // text is compiled, as the pointer to the rest is not asked for.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return fail(errmsg());
  }
  return Statement(stmt);
}

std::string Connection::errmsg() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

}  // namespace tessaryn::db
