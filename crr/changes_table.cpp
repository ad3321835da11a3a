// The crsql_changes virtual table; see changes_table.hpp.
#include "crr/changes_table.hpp"

#include <map>
#include <memory>
#include <new>

#include "crr/change_merge.hpp"
#include "crr/changes_columns.hpp"
#include "crr/row_key.hpp"
#include "crr/rows.hpp"

namespace crr {
namespace {

// idxNum bits chosen by best_index.
constexpr int kLowerBoundGreater = 1;
constexpr int kLowerBoundAtLeast = 2;
// Combined with at most one of the lower bound bits: 5 means a strict lower bound, read in
// descending order.
constexpr int kDescending = 4;

// Columns of the query over the clocks (see changes_query).
enum QueryColumn { qTable, qPk, qCid, qColVersion, qDbVersion, qSite, qSeq, qCl };

struct ChangesTable {
  // Must stay the first member: SQLite holds a pointer to it, and table_of casts that pointer back
  // to the whole object. Cursor relies on the same layout.
  sqlite3_vtab base{};
  Replica* replica;
};

struct StatementFree {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using OwnedStatement = std::unique_ptr<sqlite3_stmt, StatementFree>;

// The columns of one row of a replicated table, fetched once for all the
// changes of that row that follow each other.
struct RowValues {
  OwnedStatement stmt;
  // The key of the row the statement currently stands on; column_value compares it to decide
  // whether to look up again.
  std::string key;
  // False when the lookup found no row, so its columns give NULL.
  bool present = false;
};

struct Cursor {
  sqlite3_vtab_cursor base{};
  Replica* replica;
  OwnedStatement changes;
  bool done = true;
  int64_t rowid = 0;
  // Keyed by table name, so changes that alternate between tables each keep their own prepared
  // statement and current row.
  std::map<std::string, RowValues, std::less<>> rows;
  // Site ordinals already resolved to site IDs during this scan.
  std::map<int64_t, std::string> sites;
};

ChangesTable* table_of(sqlite3_vtab* vtab) { return reinterpret_cast<ChangesTable*>(vtab); }
Cursor* cursor_of(sqlite3_vtab_cursor* cur) { return reinterpret_cast<Cursor*>(cur); }

int set_error(sqlite3_vtab* vtab, const std::string& message) {
  // SQLite owns this string, so an earlier message is freed first and the new one has to come from
  // SQLite's allocator.
  sqlite3_free(vtab->zErrMsg);
  // The message goes in as an argument, so a percent sign inside it isn't taken for a format code.
  vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
  return SQLITE_ERROR;
}

int connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(db, kChangesSchema);
  if (rc != SQLITE_OK) return rc;
  // Allocation must not throw, because the caller is C code; a null pointer becomes SQLITE_NOMEM
  // instead.
  auto* table = new (std::nothrow) ChangesTable;
  if (!table) return SQLITE_NOMEM;
  table->replica = static_cast<Replica*>(aux);
  *out = &table->base;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vtab) {
  sqlite3_free(vtab->zErrMsg);
  delete table_of(vtab);
  return SQLITE_OK;
}

int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int bound = -1;
  int flags = 0;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    // An unusable constraint has no value available for this plan, so it can't become a bound.
    if (!c.usable || c.iColumn != kDbVersion) continue;
    if (c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE) {
      // With several lower bounds the last one is taken. The others aren't marked as used, so
      // SQLite tests them on the returned rows.
      bound = i;
      flags = c.op == SQLITE_INDEX_CONSTRAINT_GT ? kLowerBoundGreater : kLowerBoundAtLeast;
    }
  }
  if (bound >= 0) {
    // Makes the bound's value argv[0] in filter. Setting omit is allowed because the query itself
    // applies the comparison.
    info->aConstraintUsage[bound].argvIndex = 1;
    info->aConstraintUsage[bound].omit = 1;
  }
  // Rows come out in (db_version, seq) order, either way round.
  const auto* order = info->aOrderBy;
  const bool by_version = info->nOrderBy >= 1 && order[0].iColumn == kDbVersion;
  // "db_version DESC, seq DESC" can be delivered directly, but "db_version DESC, seq" mixes
  // directions and is left for SQLite to sort.
  const bool then_seq = info->nOrderBy == 1 ||
                        (info->nOrderBy == 2 && order[1].iColumn == kSeq && order[1].desc == order[0].desc);
  if (by_version && then_seq) {
    info->orderByConsumed = 1;
    if (order[0].desc) flags |= kDescending;
  }
  info->idxNum = flags;
  // The figures matter only relative to each other: a plan with a lower bound looks a hundred
  // times cheaper, so the planner prefers it.
  info->estimatedCost = bound >= 0 ? 1000.0 : 100000.0;
  return SQLITE_OK;
}

int open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) Cursor;
  if (!cursor) return SQLITE_NOMEM;
  cursor->replica = table_of(vtab)->replica;
  *out = &cursor->base;
  return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cur) {
  delete cursor_of(cur);
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* cur) {
  Cursor* cursor = cursor_of(cur);
  // Also called by filter to reach the first row, so the first rowid is 1.
  const int rc = sqlite3_step(cursor->changes.get());
  if (rc == SQLITE_ROW) {
    ++cursor->rowid;
    return SQLITE_OK;
  }
  // Set for an error as well as for the normal end, so the scan is over in both cases.
  cursor->done = true;
  if (rc == SQLITE_DONE) return SQLITE_OK;
  return set_error(cur->pVtab, sqlite3_errmsg(cursor->replica->db()));
}

// One query over the clocks of every replicated table; each clock entry is
// paired with its row's entry for the causal length.
std::string changes_query(const std::vector<const TableInfo*>& tables, int flags) {
  // Each SELECT in the union repeats ?1, which is one and the same parameter, so filter binds it
  // once for all tables.
  const char* bound = (flags & kLowerBoundGreater)   ? " WHERE c.db_version > ?1"
                      : (flags & kLowerBoundAtLeast) ? " WHERE c.db_version >= ?1"
                                                     : "";
  std::string sql;
  for (const TableInfo* t : tables) {
    if (!sql.empty()) sql += " UNION ALL ";
    // The clock is joined with itself: r is the '*' entry of the same row, and its col_version is
    // the causal length. An entry whose row has no '*' entry drops out of the join.
    sql += "SELECT " + literal(t->name) +
           ", c.pk, c.cid, c.col_version, c.db_version, c.site, c.seq, r.col_version" + " FROM " + t->clock +
           " AS c JOIN " + t->clock + " AS r ON r.pk = c.pk AND r.cid = '*'" + bound;
  }
  // Without replicated tables there is nothing to union, so a valid statement that yields no rows
  // stands in and the cursor works as usual.
  if (sql.empty()) return "SELECT 1 WHERE 0";
  const char* direction = (flags & kDescending) ? " DESC" : "";
  // The numbers are result columns counted from 1: 5 is db_version and 7 is seq, one more than
  // qDbVersion and qSeq. Reordering the SELECT list means changing both places.
  return sql + " ORDER BY 5" + direction + ", 7" + direction;
}

int filter(sqlite3_vtab_cursor* cur, int flags, const char*, int argc, sqlite3_value** argv) {
  Cursor* cursor = cursor_of(cur);
  Replica& replica = *cursor->replica;
  // SQLite may run filter repeatedly on one cursor, for example inside a join, so rows cached by
  // the previous scan are dropped and read afresh.
  cursor->rows.clear();
  cursor->sites.clear();
  cursor->rowid = 0;
  cursor->done = false;
  auto tables = replica.tables();
  if (!tables) return set_error(cur->pVtab, tables.error());
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = changes_query(*tables, flags);
  if (sqlite3_prepare_v2(replica.db(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return set_error(cur->pVtab, replica.error());
  cursor->changes.reset(stmt);
  // argc is 1 only if best_index chose a bound. The statement used when there are no tables has no
  // ?1 to bind.
  if (argc > 0 && !tables->empty()) sqlite3_bind_value(stmt, 1, argv[0]);
  // SQLite expects the cursor on its first row, or at the end, when filter returns.
  return next(cur);
}

int eof(sqlite3_vtab_cursor* cur) { return cursor_of(cur)->done; }

// Sets the result to the changed column's current value.
int column_value(Cursor* cursor, sqlite3_context* ctx) {
  sqlite3_stmt* changes = cursor->changes.get();
  const std::string_view cid(reinterpret_cast<const char*>(sqlite3_column_text(changes, qCid)),
                             static_cast<size_t>(sqlite3_column_bytes(changes, qCid)));
  if (cid == kRowEntry) return SQLITE_OK;  // a row entry has no value
  const std::string table(reinterpret_cast<const char*>(sqlite3_column_text(changes, qTable)));
  auto info = cursor->replica->table(table);
  if (!info || !*info) return SQLITE_ERROR;
  const int index = (*info)->column_index(cid);
  // A clock entry for a column the table doesn't have leaves the result unset, which SQLite reads
  // as NULL.
  if (index < 0) return SQLITE_OK;
  const std::string key(static_cast<const char*>(sqlite3_column_blob(changes, qPk)),
                        static_cast<size_t>(sqlite3_column_bytes(changes, qPk)));
  RowValues& row = cursor->rows[table];
  // A new lookup is made only when the key changes, so five consecutive changes of one row cost
  // one lookup.
  if (!row.stmt || row.key != key) {
    if (!row.stmt) {
      std::string sql = "SELECT ";
      // Columns are selected in the order of TableInfo's list, so the index from column_index also
      // addresses this statement's result.
      for (size_t i = 0; i < (*info)->columns.size(); ++i)
        sql += (i ? ", " : "") + quoted((*info)->columns[i]);
      sql += " FROM main." + quoted(table) + " WHERE " + Rows::key_condition(**info, 1);
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(cursor->replica->db(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return SQLITE_ERROR;
      row.stmt.reset(stmt);
    }
    // A statement that has been stepped must be reset before new key values can be bound.
    sqlite3_reset(row.stmt.get());
    auto parts = decode_key(key);
    if (!parts) return SQLITE_ERROR;
    bind_key(row.stmt.get(), 1, *parts);
    const int rc = sqlite3_step(row.stmt.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    // A finished statement without a row is no error: the entry is remembered as absent, and its
    // changes report NULL.
    row.present = rc == SQLITE_ROW;
    row.key = key;
  }
  if (row.present) sqlite3_result_value(ctx, sqlite3_column_value(row.stmt.get(), index));
  return SQLITE_OK;
}

int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col) {
  Cursor* cursor = cursor_of(cur);
  sqlite3_stmt* changes = cursor->changes.get();
  switch (col) {
    case kTable:
    case kPk:
    case kCid:
      // The value is passed on with its stored type, so the key remains a blob.
      sqlite3_result_value(ctx, sqlite3_column_value(changes, col == kTable ? qTable
                                                              : col == kPk  ? qPk
                                                                            : qCid));
      return SQLITE_OK;
    case kVal:
      return column_value(cursor, ctx);
    case kColVersion:
      sqlite3_result_int64(ctx, sqlite3_column_int64(changes, qColVersion));
      return SQLITE_OK;
    case kDbVersion:
      sqlite3_result_int64(ctx, sqlite3_column_int64(changes, qDbVersion));
      return SQLITE_OK;
    case kSiteId: {
      const int64_t ordinal = sqlite3_column_int64(changes, qSite);
      // Many changes share few sites, so each ordinal is resolved once per scan and then served
      // from the map.
      auto it = cursor->sites.find(ordinal);
      if (it == cursor->sites.end()) {
        auto site = cursor->replica->site_of(ordinal);
        if (!site) return set_error(cur->pVtab, site.error());
        it = cursor->sites.emplace(ordinal, std::move(*site)).first;
      }
      // SQLite makes its own copy, so the result stays valid after filter clears the map.
      sqlite3_result_blob64(ctx, it->second.data(), it->second.size(), SQLITE_TRANSIENT);
      return SQLITE_OK;
    }
    case kCl:
      sqlite3_result_int64(ctx, sqlite3_column_int64(changes, qCl));
      return SQLITE_OK;
    case kSeq:
      sqlite3_result_int64(ctx, sqlite3_column_int64(changes, qSeq));
      return SQLITE_OK;
    default:
      return SQLITE_ERROR;
  }
}

int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
  *out = cursor_of(cur)->rowid;
  return SQLITE_OK;
}

int update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64*) {
  // SQLite passes a single argument for a delete and a non-null argv[0] for an update, so only an
  // insert gets through, with 2 + 9 = 11 arguments.
  if (argc != 2 + kChangesColumnCount || sqlite3_value_type(argv[0]) != SQLITE_NULL)
    return set_error(vtab, "crsql_changes only accepts inserts");
  // argv[0] and argv[1] are the old and new rowid; the nine columns start after them.
  auto merged = merge_change(*table_of(vtab)->replica, argv + 2);
  if (!merged) return set_error(vtab, merged.error());
  return SQLITE_OK;
}

sqlite3_module make_module() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xCreate = nullptr;  // eponymous only: it exists without CREATE VIRTUAL TABLE
  m.xConnect = connect;
  m.xBestIndex = best_index;
  m.xDisconnect = disconnect;
  m.xOpen = open;
  m.xClose = close;
  m.xFilter = filter;
  m.xNext = next;
  m.xEof = eof;
  m.xColumn = column;
  m.xRowid = rowid;
  m.xUpdate = update;
  return m;
}

// SQLite keeps the pointer to this structure, so it has to outlive each connection that registers
// it; hence static storage.
const sqlite3_module kModule = make_module();

}  // namespace

int register_changes_table(sqlite3* db, Replica* replica, void (*destroy)(void*)) {
  // The replica comes back as aux in connect. SQLite calls destroy when the module goes away and
  // also when this registration fails, so the caller must not release the replica again after an
  // error.
  return sqlite3_create_module_v2(db, "crsql_changes", &kModule, replica, destroy);
}

}  // namespace crr
