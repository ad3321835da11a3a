// The shared pieces of storage commands; see storage_command.hpp.
#include "core/db/storage_command.hpp"

#include <algorithm>
#include <chrono>

namespace tessaryn::db {

// Wraps handlers that need only a connection into registry commands: the wrapper takes the
// database lock, runs the handler and releases the lock on return. Single-statement commands are
// built on the same wrapper.
Command storage_command(std::string name, std::vector<ArgSpec> args, StorageHandler run) {
  return {std::move(name), std::move(args), [run = std::move(run)](Core& core, const Json& a) {
            return with_database(core, [&](Connection& conn) { return run(conn, a); });
          }};
}

// Builds the JSON form first, then adds the text form, which takes the lock for itself on each
// call.
Command storage_command(std::string name, std::vector<ArgSpec> args, StorageHandler run,
                        StorageTextHandler text) {
  Command command = storage_command(std::move(name), std::move(args), std::move(run));
  command.text = [text = std::move(text)](Core& core, const Json& a) {
    return with_database(core, [&](Connection& conn) { return text(conn, a); });
  };
  return command;
}

// Order matters: is_number() is also true for integers, so they are tested first. 3 binds as an
// integer, 3.5 as a real, and null, arrays and objects as NULL.
void bind_json(Statement& stmt, int index, const Json& value) {
  if (value.is_string())
    stmt.bind(index, value.get_ref<const std::string&>());
  else if (value.is_boolean())
    stmt.bind(index, value.get<bool>());
  else if (value.is_number_integer())
    stmt.bind(index, value.get<int64_t>());
  else if (value.is_number())
    stmt.bind(index, value.get<double>());
  else
    stmt.bind(index, std::nullopt);
}

Command statement_command(std::string name, std::vector<ArgSpec> args, std::string_view sql,
                          std::string_view failure, std::vector<std::string_view> binds) {
  return storage_command(
      std::move(name), std::move(args),
      [sql, failure, binds = std::move(binds)](Connection& conn, const Json& a) -> Result<Json> {
        auto stmt = conn.prepare(sql);
        if (!stmt) return prefixed(std::string(failure), stmt);
        int index = 0;
        // SQLite numbers parameters from 1, hence the pre-increment. at() throws on an absent key,
        // so binds must name arguments that are present.
        for (std::string_view key : binds) bind_json(*stmt, ++index, a.at(key));
        if (auto r = stmt->run(); !r) return prefixed(std::string(failure), r);
        return Json();
      });
}

int64_t now_seconds() {
  using namespace std::chrono;
  return std::max<int64_t>(0, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace tessaryn::db
