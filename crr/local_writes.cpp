// Local writes become clock entries; see local_writes.hpp.
#include "crr/local_writes.hpp"

#include "crr/clock.hpp"
#include "crr/row_key.hpp"

namespace crr {
namespace {

using tessaryn::fail;

// Turns trigger calls into clock entries. The three SQL functions hand over to on_row_written,
// which does nothing during a merge, checks the arguments against the table's TableInfo, encodes
// the keys and picks a record function. Those work from the row's causal length, whose parity
// decides whether a write continues a life, starts one or ends one. A failure on the way becomes
// the SQL function's error.
Result<void> record_insert(Clock& clock, const TableInfo& table, const std::string& key) {
  auto length = clock.causal_length(key);
  if (!length) return std::move(length).take_error();
  if (*length % 2 == 1) {
    // The row already lives (it was replaced without a delete being seen):
    // every column was written again.
    for (const auto& column : table.columns)
      if (auto r = clock.bump_column(key, column); !r) return r;
    return {};
  }
  // Steps from 0 to 1, or from 2 to 3. This must precede the loop, since set_causal_length deletes
  // the column entries of the row.
  if (auto r = clock.set_causal_length(key, *length + 1, kLocalSite); !r) return r;
  for (const auto& column : table.columns)
    if (auto r = clock.set_column(key, column, {1, kLocalSite}); !r) return r;
  return {};
}

Result<void> record_delete(Clock& clock, const std::string& key) {
  auto length = clock.causal_length(key);
  if (!length) return std::move(length).take_error();
  // A row never seen before was alive untracked: its end is the second life step.
  if (*length == 0) return clock.set_causal_length(key, 2, kLocalSite);
  // Already ended: another step would make the length odd and bring the row back to life.
  if (*length % 2 == 0) return {};
  return clock.set_causal_length(key, *length + 1, kLocalSite);
}

Result<void> record_update(Clock& clock, const TableInfo& table, const std::string& new_key,
                           const std::string& old_key, sqlite3_value** changed) {
  // A changed key is another row to the clock: the old one ends, and the new one has every column
  // recorded, whatever the flags say.
  if (new_key != old_key) {
    if (auto r = record_delete(clock, old_key); !r) return r;
    return record_insert(clock, table, new_key);
  }
  auto length = clock.causal_length(new_key);
  if (!length) return std::move(length).take_error();
  // Also covers a row that was never tracked (0); recording it as an insert gives all its columns
  // entries, not just the changed ones.
  if (*length % 2 == 0) return record_insert(clock, table, new_key);
  for (size_t i = 0; i < table.columns.size(); ++i)
    if (sqlite3_value_int(changed[i]))
      if (auto r = clock.bump_column(new_key, table.columns[i]); !r) return r;
  return {};
}

enum class Write { Insert, Update, Delete };

void on_row_written(Write write, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto& replica = *static_cast<Replica*>(sqlite3_user_data(ctx));
  if (replica.merging) return;
  auto recorded = [&]() -> Result<void> {
    if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) return fail("table name expected");
    const std::string name(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    auto table = replica.table(name);
    if (!table) return std::move(table).take_error();
    if (!*table) return fail("table " + name + " is not replicated");
    const TableInfo& info = **table;
    const int keys = static_cast<int>(info.keys.size());
    // With 2 key and 3 other columns an update takes 1 + 4 + 3 = 8 arguments, an insert or delete
    // 1 + 2 = 3. The exact match keeps the pointer offsets below within argv.
    const int expected =
        1 + (write == Write::Update ? 2 * keys + static_cast<int>(info.columns.size()) : keys);
    if (argc != expected) return fail("replication triggers of " + name + " are out of date");
    Clock clock(replica, info);
    switch (write) {
      case Write::Insert:
        return record_insert(clock, info, encode_key(argv + 1, keys));
      case Write::Delete:
        return record_delete(clock, encode_key(argv + 1, keys));
      case Write::Update:
        return record_update(clock, info, encode_key(argv + 1, keys), encode_key(argv + 1 + keys, keys),
                             argv + 1 + 2 * keys);
    }
    return {};
  }();
  if (!recorded) sqlite3_result_error(ctx, recorded.error().c_str(), -1);
}

}  // namespace

void on_row_inserted(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  on_row_written(Write::Insert, ctx, argc, argv);
}

void on_row_updated(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  on_row_written(Write::Update, ctx, argc, argv);
}

void on_row_deleted(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  on_row_written(Write::Delete, ctx, argc, argv);
}

}  // namespace crr
