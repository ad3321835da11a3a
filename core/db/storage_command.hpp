// What every storage command shares: running under the database lock, the
// current time in seconds, one-statement writes with their failure text, and
// listings that turn rows straight into the JSON result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/app/registry.hpp"
#include "core/db/connection.hpp"

namespace tessaryn::db {

using StorageHandler = std::function<Result<Json>(Connection&, const Json& args)>;

// Runs `work` on the connection under the database lock; a poisoned lock
// fails with "database lock failed: " and the lock's text.
template <class Work>
auto with_database(Core& core, Work&& work) -> decltype(work(std::declval<Connection&>())) {
  auto conn = core.db.lock();
  if (!conn) return prefixed("database lock failed: ", conn);
  return work(**conn);
}

// A command that takes the database lock for its whole run; a poisoned lock
// fails it with "database lock failed: " and the lock's text.
Command storage_command(std::string name, std::vector<ArgSpec> args, StorageHandler run);
// The same with a text form of the result (see CommandTextHandler).
using StorageTextHandler = std::function<Result<std::string>(Connection&, const Json& args)>;
Command storage_command(std::string name, std::vector<ArgSpec> args, StorageHandler run,
                        StorageTextHandler text);

// A command whose whole work is one statement: the arguments named in `binds`
// become ?1, ?2, ... in that order; the result is null. `sql` and `failure`
// are kept as views, so they must be literals.
Command statement_command(std::string name, std::vector<ArgSpec> args, std::string_view sql,
                          std::string_view failure, std::vector<std::string_view> binds = {});

// Binds one checked JSON argument by its type (text, 0/1, integer, real, null).
void bind_json(Statement& stmt, int index, const Json& value);

// Whole seconds since the Unix epoch, 0 before it.
int64_t now_seconds();

// Prepares, binds and runs one statement; any failure reads `failure` followed
// by the database's text. The result is the number of rows changed.
template <class... Args>
Result<int64_t> execute(Connection& conn, std::string_view sql, std::string_view failure,
                        const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return prefixed(std::string(failure), stmt);
  stmt->bind_all(args...);
  if (auto r = stmt->run(); !r) return prefixed(std::string(failure), r);
  return conn.changes();
}

// execute() for a command whose result is null.
template <class... Args>
Result<Json> write_statement(Connection& conn, std::string_view sql, std::string_view failure,
                             const Args&... args) {
  if (auto r = execute(conn, sql, failure, args...); !r) return std::move(r).take_error();
  return Json();
}

// Steps a prepared and bound statement to its end, calling row(stmt) for
// each row. Failures read "query failed: " (binding) and "row read failed: "
// (stepping); rows handed over before a failure are the caller's to drop.
template <class RowFn>
Result<void> each_row(Statement& stmt, RowFn&& row) {
  if (auto b = stmt.bound(); !b) return prefixed("query failed: ", b);
  for (;;) {
    auto more = stmt.step();
    if (!more) return prefixed("row read failed: ", more);
    if (!*more) return {};
    row(stmt);
  }
}

// each_row() into a JSON array, appending row(stmt) for each row; no partial
// list is returned.
template <class RowFn>
Result<Json> collect_rows(Statement& stmt, RowFn&& row) {
  Json out = Json::array();
  std::optional<Error> failed;
  auto done = each_row(stmt, [&](Statement& s) {
    if (failed) return;
    // A row builder returns Json, or Result<Json> with its whole failure text
    // when reading a row can fail.
    if constexpr (std::is_same_v<std::invoke_result_t<RowFn&, Statement&>, Json>) {
      out.push_back(row(s));
    } else {
      auto value = row(s);
      if (!value)
        failed = std::move(value).take_error();
      else
        out.push_back(std::move(*value));
    }
  });
  if (failed) return std::move(*failed);
  if (!done) return std::move(done).take_error();
  return out;
}

// A listing: prepares `sql` ("prepare failed: "), binds `args` in order and
// collects the rows as above.
template <class RowFn, class... Args>
Result<Json> list(Connection& conn, std::string_view sql, RowFn&& row, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return prefixed("prepare failed: ", stmt);
  stmt->bind_all(args...);
  return collect_rows(*stmt, std::forward<RowFn>(row));
}

// Column readers for building rows.
inline Json text_column(const Statement& stmt, int col) { return Json(std::string(stmt.column_text(col))); }

}  // namespace tessaryn::db
