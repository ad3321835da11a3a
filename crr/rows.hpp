// Reads and writes of the rows of a replicated table by their decoded key,
// for merging and for reading the values of changes.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "crr/replica.hpp"
#include "crr/row_key.hpp"

namespace crr {

struct ValueFree {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using OwnedValue = std::unique_ptr<sqlite3_value, ValueFree>;

class Rows {
 public:
  Rows(Replica& replica, const TableInfo& table) : replica_(replica), table_(table) {}

  Result<bool> exists(const std::vector<KeyPart>& key);
  // The column's value; null when the row is missing.
  Result<OwnedValue> read(const std::vector<KeyPart>& key, std::string_view column);
  // Sets the column, creating the row (other columns at their defaults) if missing.
  Result<void> write(const std::vector<KeyPart>& key, std::string_view column, sqlite3_value* value);
  // Creates the row with every other column at its default, if missing.
  Result<void> ensure(const std::vector<KeyPart>& key);
  Result<void> remove(const std::vector<KeyPart>& key);

  // "k1" = ?first AND "k2" = ?first+1 …
  static std::string key_condition(const TableInfo& table, int first);

 private:
  Result<void> insert(const std::vector<KeyPart>& key, std::string_view column, sqlite3_value* value);

  Replica& replica_;
  const TableInfo& table_;
};

}  // namespace crr
