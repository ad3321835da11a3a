// The clock table of a replicated table: per row its causal length (odd
// while the row exists), per column of a living row the version, origin site
// and local database version of its current value. Column entries only ever
// describe the row's current life; a new life starts them afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crr/replica.hpp"

namespace crr {

struct ColumnClock {
  int64_t version;
  int64_t site;  // ordinal in the site table
};

class Clock {
 public:
  Clock(Replica& replica, const TableInfo& table) : replica_(replica), table_(table) {}

  // 0 when the row has never been seen.
  Result<int64_t> causal_length(const std::string& key);
  // Starts a life of the row (odd) or ends it (even): the column entries of
  // the previous life go.
  Result<void> set_causal_length(const std::string& key, int64_t length, int64_t site);
  Result<std::optional<ColumnClock>> column(const std::string& key, std::string_view cid);
  Result<void> set_column(const std::string& key, std::string_view cid, ColumnClock clock);
  // A local write of the column: one version above the one it replaces.
  Result<void> bump_column(const std::string& key, std::string_view cid);

 private:
  Replica& replica_;
  const TableInfo& table_;
};

}  // namespace crr
