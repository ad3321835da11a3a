// crsql_changes: the eponymous virtual table over every replicated table's
// clock. Selecting lists each row's and column's current state with the
// local database version it was last written at, in (db_version, seq) order
// and filterable by a lower bound on db_version; inserting merges a change
// from another site.
#pragma once

#include "crr/replica.hpp"

namespace crr {

int register_changes_table(sqlite3* db, Replica* replica, void (*destroy)(void*));

}  // namespace crr
