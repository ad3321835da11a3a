// Entry point of crsqlite.so: registers the extension's SQL functions and the
// crsql_changes table on a connection, and ties the per-connection state to
// the connection's transactions and its close.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <new>

#include "crr/changes_table.hpp"
#include "crr/local_writes.hpp"
#include "crr/replica.hpp"
#include "crr/replicated_table.hpp"

namespace crr {
namespace {

Replica& replica_of(sqlite3_context* ctx) { return *static_cast<Replica*>(sqlite3_user_data(ctx)); }

std::string text_argument(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? std::string(text, static_cast<size_t>(sqlite3_value_bytes(value))) : std::string();
}

template <Result<void> (*Step)(Replica&, std::string_view)>
void table_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_error(ctx, "table name expected", -1);
  auto done = Step(replica_of(ctx), text_argument(argv[0]));
  if (!done) return sqlite3_result_error(ctx, done.error().c_str(), -1);
  sqlite3_result_text(ctx, "OK", -1, SQLITE_STATIC);
}

void site_id(sqlite3_context* ctx, int, sqlite3_value**) {
  auto site = replica_of(ctx).site_id();
  if (!site) return sqlite3_result_error(ctx, site.error().c_str(), -1);
  sqlite3_result_blob64(ctx, site->data(), site->size(), SQLITE_TRANSIENT);
}

void finalize(sqlite3_context* ctx, int, sqlite3_value**) {
  replica_of(ctx).finalize();
  sqlite3_result_text(ctx, "OK", -1, SQLITE_STATIC);
}

struct Function {
  const char* name;
  int args;
  bool deterministic;
  void (*call)(sqlite3_context*, int, sqlite3_value**);
};

constexpr Function kFunctions[] = {
    {"crsql_as_crr", 1, false, table_step<make_replicated>},
    {"crsql_begin_alter", 1, false, table_step<begin_alter>},
    {"crsql_commit_alter", 1, false, table_step<make_replicated>},
    {"crsql_site_id", 0, false, site_id},
    {"crsql_finalize", 0, false, finalize},
    {"__crr_inserted", -1, false, on_row_inserted},
    {"__crr_updated", -1, false, on_row_updated},
    {"__crr_deleted", -1, false, on_row_deleted},
    {"__crr_key", -1, true, sql_key},
    {"__crr_db_version", 0, false, sql_db_version},
    {"__crr_next_seq", 0, false, sql_next_seq},
};

int on_commit(void* replica) {
  static_cast<Replica*>(replica)->transaction_ended(true);
  return 0;
}

void on_rollback(void* replica) { static_cast<Replica*>(replica)->transaction_ended(false); }

// The close of a connection waits for its statements; the cached ones are
// ours to end, and this is the one notice SQLite gives before it checks.
int on_trace(unsigned type, void* replica, void*, void*) {
  if (type == SQLITE_TRACE_CLOSE) static_cast<Replica*>(replica)->finalize();
  return 0;
}

void destroy(void* replica) { delete static_cast<Replica*>(replica); }

}  // namespace
}  // namespace crr

extern "C" __attribute__((visibility("default"))) int sqlite3_crsqlite_init(sqlite3* db, char** error,
                                                                            const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  auto* replica = new (std::nothrow) crr::Replica(db);
  if (!replica) return SQLITE_NOMEM;
  // The module owns the state from here on and frees it when the connection closes.
  int rc = crr::register_changes_table(db, replica, crr::destroy);
  if (rc != SQLITE_OK) return rc;
  for (const auto& f : crr::kFunctions) {
    const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    rc = sqlite3_create_function_v2(db, f.name, f.args, flags, replica, f.call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  sqlite3_commit_hook(db, crr::on_commit, replica);
  sqlite3_rollback_hook(db, crr::on_rollback, replica);
  sqlite3_trace_v2(db, SQLITE_TRACE_CLOSE, crr::on_trace, replica);
  // A read-only file can still be read; its site ID is made on first need.
  if (!sqlite3_db_readonly(db, "main")) {
    auto ready = replica->prepare_file();
    if (ready) ready = crr::restore_replication(*replica);
    if (!ready) {
      *error = sqlite3_mprintf("%s", ready.error().c_str());
      return SQLITE_ERROR;
    }
  }
  return SQLITE_OK;
}
