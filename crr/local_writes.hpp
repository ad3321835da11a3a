// Recording of local writes to replicated tables. The temporary triggers of
// each replicated table call these SQL functions with the row's key; writes
// made by a merge are not recorded again.
#pragma once

#include "crr/replica.hpp"

namespace crr {

// __crr_inserted(table, key…)
void on_row_inserted(sqlite3_context* ctx, int argc, sqlite3_value** argv);
// __crr_updated(table, new key…, old key…, changed flag per column…)
void on_row_updated(sqlite3_context* ctx, int argc, sqlite3_value** argv);
// __crr_deleted(table, key…)
void on_row_deleted(sqlite3_context* ctx, int argc, sqlite3_value** argv);

}  // namespace crr
