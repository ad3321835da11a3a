// The set-up and exit steps of the native core; see startup.hpp.
#include "core/app/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <vector>

#include "core/app/crash_hook.hpp"
#include "core/app/data_dir.hpp"
#include "core/db/migrations.hpp"
#include "core/db/search_index.hpp"
#include "core/db/unhex.hpp"

#ifndef TESSARYN_BUILD_EXTENSIONS_DIR
#define TESSARYN_BUILD_EXTENSIONS_DIR ""
#endif

namespace tessaryn {
namespace {

// Handed to sqlite3_limit, which quietly caps a request at the maximum SQLite was built with, so a
// lower built-in ceiling still wins.
constexpr int kMaxHostParameters = 32766;

// Passes when the path can be stat'ed, following symbolic links; a missing file sets ec and gives
// false. The file is not opened here, so a library that cannot be loaded is reported later by
// load_extension.
bool readable(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

// Follows the kernel's link to the running executable, so the answer does not depend on the
// working directory: /opt/app/core gives /opt/app. If the link cannot be read, the working
// directory is used.
std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

// Flushes after the line because stdout is fully buffered when it is a pipe, and a reader would
// otherwise see the line late.
void print_line(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Loading is switched off again before the result is examined, so success and failure both leave
// the connection with it disabled.
Result<void> load_extension(db::Connection& conn, const std::filesystem::path& path) {
  // Only the C interface is enabled: SQL text can never load a library.
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  char* message = nullptr;
  const int rc = sqlite3_load_extension(conn.handle(), path.c_str(), nullptr, &message);
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc == SQLITE_OK) return {};
  // SQLite may leave message null, in which case the connection's own error text is used. The text
  // is copied before sqlite3_free releases the buffer.
  std::string text = message ? message : conn.errmsg();
  sqlite3_free(message);
  return fail(text);
}

}  // namespace

std::optional<std::filesystem::path> find_extension() {
  std::vector<std::filesystem::path> places;
  // A set variable replaces the other places: if its directory lacks the file, the result is empty
  // and neither the build tree nor the program's directory is tried.
  if (const char* dir = std::getenv("TESSARYN_EXTENSIONS_DIR")) {
    places.push_back(std::filesystem::path(dir) / kExtensionFileName);
  } else {
    if (*TESSARYN_BUILD_EXTENSIONS_DIR)
      places.push_back(std::filesystem::path(TESSARYN_BUILD_EXTENSIONS_DIR) / kExtensionFileName);
    places.push_back(program_dir() / "extensions" / kExtensionFileName);
  }
  for (auto& place : places)
    if (readable(place)) return place;
  return std::nullopt;
}

Result<db::Connection> open_database(const std::filesystem::path& db_path,
                                     const std::optional<std::filesystem::path>& extension) {
  auto conn = db::Connection::open(db_path);
  if (!conn) return prefixed("failed to open database: ", conn);
  sqlite3_limit(conn->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, kMaxHostParameters);
  // SQL functions belong to a connection, not to the database file, so this is repeated at each
  // open and comes before the migrations run.
  if (int rc = db::register_unhex_if_missing(conn->handle()); rc != SQLITE_OK)
    return fail(std::string("failed to register unhex: ") + sqlite3_errstr(rc));

  if (auto r = conn->exec("PRAGMA journal_mode = WAL;"); !r) return prefixed("failed to set WAL mode: ", r);
  // In WAL mode this keeps every commit through a crash of the process (a
  // SIGKILL mid-write loses nothing committed) and syncs only at checkpoints:
  // a sync per message held a peer's whole message stream to the disk's pace.
  if (auto r = conn->exec("PRAGMA synchronous = NORMAL;"); !r)
    return prefixed("failed to set synchronous mode: ", r);
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r)
    return prefixed("failed to enable foreign keys: ", r);
  // A missing extension is tolerated, but one that was found and does not load fails the whole
  // opening.
  if (extension) {
    if (auto r = load_extension(*conn, *extension); !r)
      return prefixed("failed to load cr-sqlite extension: ", r);
  }
  if (auto r = db::run(*conn); !r) return std::move(r).take_error();
  if (auto r = db::renumber_search_index(*conn); !r) return prefixed("failed to renumber search index: ", r);
  if (!extension) {
    print_line("[db] cr-sqlite extension not found, running without CRDT sync");
  } else {
    // Runs after db::run, so the schema is already migrated when tables are made replicated.
    if (auto r = db::run_crr(*conn); !r) return std::move(r).take_error();
    print_line("[db] cr-sqlite extension loaded, CRR enabled");
  }
  return conn;
}

Result<std::unique_ptr<Core>> start_core() {
  const auto data_dir = resolve_data_dir();
  std::error_code ec;
  // A directory that already exists is not an error.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail("failed to create data dir: " + ec.message());

  const auto db_path = data_dir / "tessaryn.db";
  auto conn = open_database(db_path, find_extension());
  if (!conn) return std::move(conn).take_error();

  // Built only once the database is open, so an earlier failure leaves no half-filled Core behind.
  auto core = std::make_unique<Core>();
  *core->db.lock().value() = std::move(*conn);
  core->db_path = db_path;
  install_crash_hook(db_path);
  return core;
}

// A failure is only printed, not returned, so the caller's exit goes on.
void exit_step(Core& core) {
  if (auto r = db::finalize_crr(core.db); !r) {
    std::fputs(("[db] crsql_finalize error on exit: " + r.error() + "\n").c_str(), stderr);
    std::fflush(stderr);
  }
}

std::unique_ptr<Core> start_core_or_report() {
  auto core = start_core();
  if (!core) {
    std::fputs(("error while building the application: " + core.error() + "\n").c_str(), stderr);
    return nullptr;
  }
  return std::move(core).value();
}

}  // namespace tessaryn
