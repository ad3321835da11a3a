// Derivation of a replicated table's clock, column list and triggers; see
// replicated_table.hpp.
#include "crr/replicated_table.hpp"

#include "crr/row_key.hpp"

namespace crr {
namespace {

using tessaryn::fail;

// Makes a table replicated by reading its current columns, recording them in __crr_columns,
// bringing its clock table in line with its rows and installing the triggers that record writes.
// derive() does all of this; catch_up() does only the last two steps, for a table whose columns
// are unchanged. Both run through all_or_nothing(), and restore_replication() chooses between them
// by comparing live with recorded columns and then looking at the count in __crr_untracked.
// Reconciling has to come before trigger creation, because creating the triggers sets that count
// back to zero. The sql_ functions at the end supply the keys and stamps that the reconciling SQL
// calls for.
struct LiveColumn {
  std::string name;
  int key_order;  // 0 for columns outside the primary key
  bool operator==(const LiveColumn&) const = default;
};

// Runs either column query: both take the table name as ?1 and return a name and a key order,
// which lets their results be compared element by element. No matching rows gives an empty vector,
// not an error.
Result<std::vector<LiveColumn>> read_columns(Replica& replica, const std::string& sql,
                                             std::string_view table) {
  auto stmt = replica.statement(sql);
  if (!stmt) return std::move(stmt).take_error();
  sqlite3_bind_text64(stmt->get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  std::vector<LiveColumn> out;
  for (;;) {
    auto row = replica.step(*stmt);
    if (!row) return std::move(row).take_error();
    if (!*row) return out;
    out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)),
                   sqlite3_column_int(stmt->get(), 1)});
  }
}

Result<std::vector<LiveColumn>> live_columns(Replica& replica, std::string_view table) {
  return read_columns(replica, "SELECT name, pk FROM pragma_table_info(?1, 'main') ORDER BY cid", table);
}

Result<std::vector<LiveColumn>> recorded_columns(Replica& replica, std::string_view table) {
  return read_columns(
      replica, "SELECT name, key_order FROM __crr_columns WHERE table_name = ?1 ORDER BY position", table);
}

// The suffix is joined on before quoting, so the whole name is one identifier: table notes and
// event insert give "notes__crr_insert".
std::string trigger_name(std::string_view table, std::string_view event) {
  return quoted(std::string(table) + "__crr_" + std::string(event));
}

// Only the temp triggers go. The counting triggers in main stay, so writes made from here on still
// raise the untracked count.
Result<void> drop_triggers(Replica& replica, std::string_view table) {
  std::string sql;
  for (const char* event : {"insert", "update", "delete"})
    sql += "DROP TRIGGER IF EXISTS temp." + trigger_name(table, event) + ";";
  return replica.exec(sql);
}

// Each value comes with a leading comma, because the list always follows the table name argument:
// keys a and b with row NEW give , NEW."a", NEW."b".
std::string row_values(const TableInfo& info, std::string_view row) {
  std::string out;
  for (const auto& key : info.keys) out += ", " + std::string(row) + "." + quoted(key);
  return out;
}

// Every write counts one up in the file itself, whoever makes it; the
// recording triggers count it down again. What is left at the next load are
// writes made while the extension was absent.
std::string counting_triggers(const std::string& table) {
  const std::string count =
      "UPDATE __crr_untracked SET writes = writes + 1 WHERE table_name = " + literal(table);
  std::string sql;
  for (const char* event : {"insert", "update", "delete"})
    sql += "CREATE TRIGGER IF NOT EXISTS main." + quoted(table + "__crr_untracked_" + event) + " AFTER " +
           event + " ON " + quoted(table) + " FOR EACH ROW BEGIN " + count + "; END;";
  // Setting the count to zero discards whatever it said about unrecorded writes, so this SQL may
  // run only once those writes are in the clock or the count is known to be zero.
  return sql + "INSERT OR REPLACE INTO __crr_untracked (table_name, writes) VALUES (" + literal(table) +
         ", 0);";
}

// Temp triggers belong to one connection and vanish with it, which is why they are built again at
// load. Old ones are dropped first, since the key and column lists are written into the trigger
// text and a changed table needs new text.
Result<void> create_triggers(Replica& replica, const TableInfo& info) {
  if (auto r = drop_triggers(replica, info.name); !r) return r;
  const std::string target = " ON main." + quoted(info.name) + " FOR EACH ROW BEGIN SELECT ";
  const std::string name = literal(info.name);
  // Balances the counting trigger: a recorded write adds one and takes one away, leaving the count
  // unchanged whichever trigger fires first.
  const std::string counted =
      "; UPDATE __crr_untracked SET writes = writes - 1 WHERE table_name = " + name + "; END;";
  std::string changed;
  for (const auto& column : info.columns)
    changed += ", NEW." + quoted(column) + " IS NOT OLD." + quoted(column);
  return replica.exec(counting_triggers(info.name) + "CREATE TEMP TRIGGER " +
                      trigger_name(info.name, "insert") + " AFTER INSERT" + target + "__crr_inserted(" +
                      name + row_values(info, "NEW") + ")" + counted + "CREATE TEMP TRIGGER " +
                      trigger_name(info.name, "update") + " AFTER UPDATE" + target + "__crr_updated(" + name +
                      row_values(info, "NEW") + row_values(info, "OLD") + changed + ")" + counted +
                      "CREATE TEMP TRIGGER " + trigger_name(info.name, "delete") + " AFTER DELETE" + target +
                      "__crr_deleted(" + name + row_values(info, "OLD") + ")" + counted);
}

// True when writes were made that nothing recorded, or the file predates the
// counting and nobody knows.
Result<bool> has_untracked_writes(Replica& replica, std::string_view table) {
  auto stmt = replica.statement("SELECT writes FROM __crr_untracked WHERE table_name = ?1");
  if (!stmt) return std::move(stmt).take_error();
  sqlite3_bind_text64(stmt->get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  auto row = replica.step(*stmt);
  if (!row) return std::move(row).take_error();
  // A missing row counts as untracked. The test for it comes first, so the column is read only
  // when there is a row.
  return !*row || sqlite3_column_int64(stmt->get(), 0) != 0;
}

// Brings the clock in line with the table after writes nothing recorded
// (rows or columns that existed before, or were written while the extension
// was absent or the table was being altered).
Result<void> reconcile(Replica& replica, const TableInfo& info) {
  const std::string& clock = info.clock;
  std::string key = "__crr_key(";
  // Builds __crr_key(t."a", t."b"). The argument order becomes part of the blob, so it has to
  // follow info.keys for the result to match pk values already in the clock.
  for (size_t i = 0; i < info.keys.size(); ++i) key += (i ? ", t." : "t.") + quoted(info.keys[i]);
  key += ")";
  const std::string table = "main." + quoted(info.name);
  // Fills the db_version, site and seq columns, in that order, of both INSERT statements below.
  const std::string stamp = "__crr_db_version(), 0, __crr_next_seq()";
  return replica.exec(
      // Rows never seen start their first life.
      "INSERT INTO " + clock + " (pk, cid, col_version, db_version, site, seq) SELECT r.k, '*', 1, " + stamp +
      " FROM (SELECT " + key + " AS k FROM " + table + " AS t) AS r WHERE NOT EXISTS (SELECT 1 FROM " +
      clock + " AS c WHERE c.pk = r.k AND c.cid = '*');" +
      // Rows whose existence differs from their causal length move one step.
      "UPDATE " + clock + " SET col_version = col_version + 1, db_version = " +
      "__crr_db_version(), site = 0, seq = __crr_next_seq() WHERE cid = '*' AND (col_version % 2 = 0) = (pk "
      "IN " +
      "(SELECT " + key + " FROM " + table + " AS t));" +
      // Dead rows and vanished columns keep no column entries.
      "DELETE FROM " + clock + " WHERE cid <> '*' AND pk IN (SELECT pk FROM " + clock +
      " WHERE cid = '*' AND col_version % 2 = 0);" + "DELETE FROM " + clock +
      " WHERE cid <> '*' AND cid NOT IN (SELECT name FROM __crr_columns WHERE table_name = " +
      literal(info.name) + " AND key_order = 0);" +
      // Every column of a living row has an entry, so its value travels.
      "INSERT INTO " + clock + " (pk, cid, col_version, db_version, site, seq) SELECT r.pk, cols.name, 1, " +
      stamp + " FROM " + clock +
      " AS r JOIN __crr_columns AS cols ON cols.table_name = " + literal(info.name) +
      " AND cols.key_order = 0 WHERE r.cid = '*' AND r.col_version % 2 = 1 AND NOT EXISTS (SELECT 1 FROM " +
      clock + " AS x WHERE x.pk = r.pk AND x.cid = cols.name);");
}

// Can be repeated on a table that is already replicated: the clock table and its index are created
// only if absent, so existing versions survive, while the column list is rewritten from scratch.
// The checks on columns and key come before anything is written.
Result<void> derive(Replica& replica, std::string_view table) {
  auto live = live_columns(replica, table);
  if (!live) return std::move(live).take_error();
  if (live->empty()) return fail("no such table: " + std::string(table));
  bool keyed = false;
  for (const auto& column : *live) {
    keyed = keyed || column.key_order > 0;
    // The clock uses this name as the cid of the entry for the row itself, so a real column of
    // that name would collide with it.
    if (column.name == kRowEntry) return fail("a replicated table cannot have a column named *");
  }
  if (!keyed) return fail("table " + std::string(table) + " has no primary key");
  if (auto r = replica.prepare_file(); !r) return r;
  const std::string clock_name = clock_table_name(table);
  if (auto r =
          replica.exec("CREATE TABLE IF NOT EXISTS " + quoted(clock_name) +
                       " (pk BLOB NOT NULL, cid TEXT NOT NULL, col_version INTEGER NOT NULL,"
                       " db_version INTEGER NOT NULL, site INTEGER NOT NULL, seq INTEGER NOT NULL,"
                       " PRIMARY KEY (pk, cid)) WITHOUT ROWID;"
                       "CREATE INDEX IF NOT EXISTS " +
                       quoted(clock_name + "_version") + " ON " + quoted(clock_name) + " (db_version, seq);" +
                       "DELETE FROM __crr_columns WHERE table_name = " + literal(table) + ";");
      !r)
    return r;
  {
    auto add = replica.statement(
        "INSERT INTO __crr_columns (table_name, position, name, key_order) VALUES (?1, ?2, ?3, ?4)");
    if (!add) return std::move(add).take_error();
    // For a table with key id and a column body this stores (0, id, 1) and (1, body, 0).
    // restore_replication() reads the list back by position and compares it with the live one.
    for (size_t i = 0; i < live->size(); ++i) {
      sqlite3_bind_text64(add->get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      sqlite3_bind_int64(add->get(), 2, static_cast<int64_t>(i));
      sqlite3_bind_text64(add->get(), 3, (*live)[i].name.data(), (*live)[i].name.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
      sqlite3_bind_int(add->get(), 4, (*live)[i].key_order);
      if (auto r = replica.run(*add); !r) return r;
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      sqlite3_reset(add->get());
    }
  }
  // The column list has just been replaced, so table information obtained earlier no longer holds.
  // The lookup that follows has to come after this for reconcile() and the triggers to work with
  // the new columns.
  replica.forget_tables();
  auto info = replica.table(table);
  if (!info) return std::move(info).take_error();
  if (auto r = reconcile(replica, **info); !r) return r;
  return create_triggers(replica, **info);
}

// Rows written while the extension was absent (another build, a tool, a
// missing extension file) get clock entries, so they reach the change feed.
Result<void> catch_up(Replica& replica, std::string_view table) {
  auto info = replica.table(table);
  if (!info) return std::move(info).take_error();
  if (auto r = reconcile(replica, **info); !r) return r;
  return create_triggers(replica, **info);
}

// One savepoint makes a derivation all or nothing, inside or outside a
// transaction of the caller.
template <typename Step>
Result<void> all_or_nothing(Replica& replica, std::string_view table, Step step) {
  if (auto r = replica.exec("SAVEPOINT crr_derive"); !r) return r;
  if (auto r = step(replica, table); !r) {
    (void)replica.exec("ROLLBACK TO crr_derive; RELEASE crr_derive;");
    // The step may have loaded table information for columns that the rollback has just undone.
    replica.forget_tables();
    return r;
  }
  return replica.exec("RELEASE crr_derive");
}

}  // namespace

Result<void> make_replicated(Replica& replica, std::string_view table) {
  return all_or_nothing(replica, table, derive);
}

// Rows written between this call and the next make_replicated() reach the clock through the
// reconcile() in derive().
Result<void> begin_alter(Replica& replica, std::string_view table) {
  auto info = replica.table(table);
  if (!info) return std::move(info).take_error();
  if (!*info) return fail("table " + std::string(table) + " is not replicated");
  return drop_triggers(replica, table);
}

// Stops at the first table that fails, leaving later ones without their temp triggers. Tables
// handled before it keep theirs.
Result<void> restore_replication(Replica& replica) {
  auto tables = replica.tables();
  if (!tables) return std::move(tables).take_error();
  std::vector<std::string> names;
  // The names are copied because a derivation calls forget_tables(), after which the TableInfo
  // pointers may no longer be used.
  for (const TableInfo* info : *tables) names.push_back(info->name);
  for (const auto& name : names) {
    auto live = live_columns(replica, name);
    if (!live) return std::move(live).take_error();
    if (live->empty()) continue;  // dropped since; nothing to record
    auto recorded = recorded_columns(replica, name);
    if (!recorded) return std::move(recorded).take_error();
    // Any difference in name, order or key membership leads to a full derivation. That reconciles
    // too, so the untracked count need not be looked at for such a table.
    if (*live != *recorded) {
      if (auto r = all_or_nothing(replica, name, derive); !r) return r;
      continue;
    }
    auto untracked = has_untracked_writes(replica, name);
    if (!untracked) return std::move(untracked).take_error();
    if (*untracked) {
      if (auto r = all_or_nothing(replica, name, catch_up); !r) return r;
      continue;
    }
    auto info = replica.table(name);
    if (!info) return std::move(info).take_error();
    // Columns match and the count is zero, so only the connection's own triggers are lacking and
    // the clock is left alone.
    if (auto r = create_triggers(replica, **info); !r) return r;
  }
  return {};
}

void sql_key(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const std::string key = encode_key(argv, argc);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because key is destroyed on
  // return.
  sqlite3_result_blob64(ctx, key.data(), key.size(), SQLITE_TRANSIENT);
}

// The function has to be registered with the Replica as its user data. A failed lookup becomes an
// SQL error, which aborts the statement that called it and so the whole derivation.
void sql_db_version(sqlite3_context* ctx, int, sqlite3_value**) {
  auto version = static_cast<Replica*>(sqlite3_user_data(ctx))->db_version();
  if (!version) return sqlite3_result_error(ctx, version.error().c_str(), -1);
  sqlite3_result_int64(ctx, *version);
}

void sql_next_seq(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, static_cast<Replica*>(sqlite3_user_data(ctx))->next_seq());
}

}  // namespace crr
