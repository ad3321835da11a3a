// One remote change merged into a replicated table; see change_merge.hpp.
#include "crr/change_merge.hpp"

#include <cstring>

#include "crr/changes_columns.hpp"
#include "crr/clock.hpp"
#include "crr/row_key.hpp"
#include "crr/rows.hpp"

namespace crr {
namespace {

using tessaryn::fail;

std::string_view text_of(sqlite3_value* value) {
  // The text is fetched before the byte count, since the fetch may convert the value and change
  // its length. The view stays valid only as long as SQLite keeps that text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// Values compare by their text form, which is also the form they travel in,
// so both sides of a tie order the pair the same way. NULL sorts first.
int compare_values(sqlite3_value* a, sqlite3_value* b) {
  const bool a_null = !a || sqlite3_value_type(a) == SQLITE_NULL;
  const bool b_null = !b || sqlite3_value_type(b) == SQLITE_NULL;
  // With only a NULL this is 0 - 1 = -1, with only b NULL it is 1, and with both NULL it is 0, a
  // tie.
  if (a_null || b_null) return int(!a_null) - int(!b_null);
  const std::string_view x = text_of(a);
  const std::string_view y = text_of(b);
  // Numbers are ordered as text as well: "10" sorts before "9", so 9 beats 10 in a tie. A numeric
  // comparison here would make sites disagree.
  return x.compare(y);
}

Result<int64_t> positive_integer(sqlite3_value* value, const char* name) {
  // The numeric type also accepts text that looks like an integer, such as "3". Zero and negative
  // numbers are refused.
  if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER || sqlite3_value_int64(value) < 1)
    return fail(std::string(name) + " must be a positive integer");
  return sqlite3_value_int64(value);
}

struct Change {
  const TableInfo* table;
  std::string key;
  std::vector<KeyPart> key_parts;
  std::string cid;
  // Borrowed from the caller's argument array, so a Change must not outlive the merge_change call
  // that parsed it.
  sqlite3_value* value;
  int64_t col_version;
  std::string site;
  int64_t causal_length;
};

Result<Change> parse(Replica& replica, sqlite3_value** v) {
  Change change{};
  if (sqlite3_value_type(v[kTable]) != SQLITE_TEXT) return fail("table must be text");
  const std::string table(text_of(v[kTable]));
  auto info = replica.table(table);
  if (!info) return std::move(info).take_error();
  // Two separate failures: the lookup itself may fail, or it may succeed with a null pointer for a
  // table that isn't replicated.
  if (!*info) return fail("no replicated table named " + table);
  change.table = *info;
  auto key = key_from_value(v[kPk]);
  if (!key) return std::move(key).take_error();
  change.key = std::move(*key);
  auto parts = decode_key(change.key);
  if (!parts) return std::move(parts).take_error();
  if (parts->size() != change.table->keys.size()) return fail("primary key does not fit table " + table);
  change.key_parts = std::move(*parts);
  if (sqlite3_value_type(v[kCid]) != SQLITE_TEXT) return fail("cid must be text");
  change.cid = text_of(v[kCid]);
  // The row entry marker is let through although it names no column; it carries the life or death
  // of the row.
  if (change.cid != kRowEntry && change.table->column_index(change.cid) < 0)
    return fail("no column " + change.cid + " in table " + table);
  change.value = v[kVal];
  auto col_version = positive_integer(v[kColVersion], "col_version");
  if (!col_version) return std::move(col_version).take_error();
  change.col_version = *col_version;
  if (sqlite3_value_type(v[kSiteId]) != SQLITE_BLOB || sqlite3_value_bytes(v[kSiteId]) != kSiteIdBytes)
    return fail("site_id must be 16 bytes");
  // The length is given explicitly because a site ID is binary and may contain zero bytes.
  change.site.assign(static_cast<const char*>(sqlite3_value_blob(v[kSiteId])), kSiteIdBytes);
  auto causal_length = positive_integer(v[kCl], "cl");
  if (!causal_length) return std::move(causal_length).take_error();
  change.causal_length = *causal_length;
  return change;
}

// Whether the incoming column state beats the local one.
Result<bool> wins(Replica& replica, Clock& clock, Rows& rows, const Change& change) {
  auto local = clock.column(change.key, change.cid);
  if (!local) return std::move(local).take_error();
  // A column without local state loses to any change. Otherwise version 3 beats version 2 whatever
  // the values are.
  if (!*local || change.col_version > (*local)->version) return true;
  if (change.col_version < (*local)->version) return false;
  // The table is read only when versions are equal, as the value is needed just to break the tie.
  auto current = rows.read(change.key_parts, change.cid);
  if (!current) return std::move(current).take_error();
  const int order = compare_values(change.value, current->get());
  if (order != 0) return order > 0;
  auto local_site = replica.site_of((*local)->site);
  if (!local_site) return std::move(local_site).take_error();
  // Compares the full site IDs, as the ordinals are looked up per replica. The comparison is
  // strict, so merging a change that is already held returns false and writes nothing.
  return change.site > *local_site;
}

struct MergingFlag {
  // Remembers the earlier value instead of assuming false, so a nested use doesn't clear the flag
  // for the outer one; the destructor restores it on each return path.
  explicit MergingFlag(Replica& r) : replica(r), before(r.merging) { replica.merging = true; }
  ~MergingFlag() { replica.merging = before; }
  Replica& replica;
  bool before;
};

Result<void> apply(Replica& replica, const Change& change) {
  Clock clock(replica, *change.table);
  Rows rows(replica, *change.table);
  auto local_length = clock.causal_length(change.key);
  if (!local_length) return std::move(local_length).take_error();
  if (change.causal_length < *local_length) return {};  // from a life this site has left
  // An odd length means the row exists and an even one that it is deleted: 1 is created, 2
  // deleted, 3 created again.
  const bool living = change.causal_length % 2 == 1;
  const bool row_entry = change.cid == kRowEntry;
  auto site = replica.site_ordinal(change.site);
  if (!site) return std::move(site).take_error();
  MergingFlag merging(replica);
  if (change.causal_length > *local_length) {
    // A longer life replaces the local one outright, so a column change goes straight to the write
    // below without asking wins. With local length 1, an incoming 3 is written even if its column
    // version is lower.
    if (auto r = clock.set_causal_length(change.key, change.causal_length, *site); !r) return r;
    if (!living) return rows.remove(change.key_parts);
    if (row_entry) return rows.ensure(change.key_parts);
  } else {
    // At equal length a row entry says nothing new, and a dead row has no columns to update.
    if (row_entry || !living) return {};
    auto incoming_wins = wins(replica, clock, rows, change);
    if (!incoming_wins) return std::move(incoming_wins).take_error();
    if (!*incoming_wins) return {};
  }
  if (auto r = rows.write(change.key_parts, change.cid, change.value); !r) return r;
  // Recorded only after the value was written, so a failed write doesn't leave the clock claiming
  // a version the row lacks. The sender's version is kept, not a local one.
  return clock.set_column(change.key, change.cid, {change.col_version, *site});
}

}  // namespace

Result<void> merge_change(Replica& replica, sqlite3_value** values) {
  // All fields are checked before apply touches a row or clock. The incoming db_version and seq
  // are not read.
  auto change = parse(replica, values);
  if (!change) return std::move(change).take_error();
  return apply(replica, *change);
}

}  // namespace crr
