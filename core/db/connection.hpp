// Owning wrappers over sqlite3 and sqlite3_stmt. Every database step of the
// core goes through these so that handles are always finalised/closed and
// errors come back as the library's own message text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app/result.hpp"

namespace tessaryn::db {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding failures (a bad index, a value over the size limit) are kept:
  // bound() reports the first one, and step() fails with it.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, std::nullopt_t);
  Statement& bind_blob(int index, std::span<const unsigned char> bytes);

  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  Result<void> bound() const;

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Result<void> run();
  void reset();

  int column_count() const;
  int column_type(int col) const;
  bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
  int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string_view column_text(int col) const;
  std::span<const unsigned char> column_blob(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  void note_bind(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  std::string bind_error_;
};

class Connection {
 public:
  static constexpr int kOpenFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens with the given flags; the error is the library's message.
  static Result<Connection> open(const std::filesystem::path& path, int flags = kOpenFlags);

  // Executes one or more statements as a batch.
  Result<void> exec(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);

  std::string errmsg() const;
  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  int64_t changes() const { return sqlite3_changes64(db_); }
  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace tessaryn::db
