// Merging one change from another site. Per row the larger causal length
// wins (a new life drops the column states of older ones); within one life,
// per column the larger column version wins, ties going to the larger value
// and then to the larger site ID. That order is total, so merging in any
// order, any number of times, ends in the same state everywhere.
#pragma once

#include "crr/replica.hpp"

namespace crr {

// The nine values in the column order of crsql_changes.
Result<void> merge_change(Replica& replica, sqlite3_value** change);

}  // namespace crr
