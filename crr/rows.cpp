// Row access by key for merges; see rows.hpp.
#include "crr/rows.hpp"

namespace crr {

// Builds and runs single-row statements on a replicated table, finding the row by its full primary
// key. Every statement numbers its key parameters in the order of table.keys, and bind_key() fills
// them in that same order, so the decoded key must have its parts in that order too. write() and
// ensure() first ask exists() and fall back on insert() when the row is missing. The object holds
// only references, so the Replica and the TableInfo must outlive it.
std::string Rows::key_condition(const TableInfo& table, int first) {
  std::string out;
  for (size_t i = 0; i < table.keys.size(); ++i) {
    if (i) out += " AND ";
    out += quoted(table.keys[i]) + " = ?" + std::to_string(first + static_cast<int>(i));
  }
  return out;
}

Result<bool> Rows::exists(const std::vector<KeyPart>& key) {
  auto stmt =
      replica_.statement("SELECT 1 FROM main." + quoted(table_.name) + " WHERE " + key_condition(table_, 1));
  if (!stmt) return std::move(stmt).take_error();
  bind_key(stmt->get(), 1, key);
  return replica_.step(*stmt);
}

Result<OwnedValue> Rows::read(const std::vector<KeyPart>& key, std::string_view column) {
  auto stmt = replica_.statement("SELECT " + quoted(column) + " FROM main." + quoted(table_.name) +
                                 " WHERE " + key_condition(table_, 1));
  if (!stmt) return std::move(stmt).take_error();
  bind_key(stmt->get(), 1, key);
  auto row = replica_.step(*stmt);
  if (!row) return std::move(row).take_error();
  // The value is duplicated because a column value belongs to the statement and is lost when that
  // is stepped, reset or finalized. A stored NULL comes back as a non-null pointer to an SQL NULL,
  // which keeps it apart from a missing row.
  return OwnedValue(*row ? sqlite3_value_dup(sqlite3_column_value(stmt->get(), 0)) : nullptr);
}

Result<void> Rows::insert(const std::vector<KeyPart>& key, std::string_view column, sqlite3_value* value) {
  std::string names;
  std::string params;
  for (size_t i = 0; i < table_.keys.size(); ++i) {
    names += (i ? ", " : "") + quoted(table_.keys[i]);
    params += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  // An empty column name means a row of key values only. With key id and column body the statement
  // gets (id, body) and (?1, ?2), the value following the last key.
  if (!column.empty()) {
    names += ", " + quoted(column);
    params += ", ?" + std::to_string(table_.keys.size() + 1);
  }
  auto stmt = replica_.statement("INSERT INTO main." + quoted(table_.name) + " (" + names + ") VALUES (" +
                                 params + ")");
  if (!stmt) return std::move(stmt).take_error();
  bind_key(stmt->get(), 1, key);
  if (!column.empty()) sqlite3_bind_value(stmt->get(), static_cast<int>(table_.keys.size()) + 1, value);
  return replica_.run(*stmt);
}

Result<void> Rows::write(const std::vector<KeyPart>& key, std::string_view column, sqlite3_value* value) {
  auto present = exists(key);
  if (!present) return std::move(present).take_error();
  if (!*present) return insert(key, column, value);
  auto stmt = replica_.statement("UPDATE main." + quoted(table_.name) + " SET " + quoted(column) +
                                 " = ?1 WHERE " + key_condition(table_, 2));
  if (!stmt) return std::move(stmt).take_error();
  sqlite3_bind_value(stmt->get(), 1, value);
  bind_key(stmt->get(), 2, key);
  return replica_.run(*stmt);
}

Result<void> Rows::ensure(const std::vector<KeyPart>& key) {
  auto present = exists(key);
  if (!present) return std::move(present).take_error();
  if (*present) return {};
  // With no column named, insert() never touches the null value.
  return insert(key, {}, nullptr);
}

// Deleting a row that is not there matches nothing, which SQLite does not treat as an error.
Result<void> Rows::remove(const std::vector<KeyPart>& key) {
  auto stmt =
      replica_.statement("DELETE FROM main." + quoted(table_.name) + " WHERE " + key_condition(table_, 1));
  if (!stmt) return std::move(stmt).take_error();
  bind_key(stmt->get(), 1, key);
  return replica_.run(*stmt);
}

}  // namespace crr
