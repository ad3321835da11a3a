// Making a table replicated and keeping what the extension knows of it in
// step with its columns: the clock table, the recorded column list, the
// temporary triggers that record local writes, and clock entries for rows and
// columns that were written while nothing recorded them.
#pragma once

#include <string_view>

#include "crr/replica.hpp"

namespace crr {

// crsql_as_crr and crsql_commit_alter: (re-)derive everything from the
// table's current columns.
Result<void> make_replicated(Replica& replica, std::string_view table);
// crsql_begin_alter: stop recording so the table can be altered.
Result<void> begin_alter(Replica& replica, std::string_view table);
// At load: triggers for every replicated table, re-deriving a table whose
// columns changed without the alter bracket, and clock entries for rows
// inserted or deleted while the extension was not loaded.
Result<void> restore_replication(Replica& replica);

// Internal SQL functions used while re-deriving.
void sql_key(sqlite3_context* ctx, int argc, sqlite3_value** argv);         // __crr_key(v…)
void sql_db_version(sqlite3_context* ctx, int argc, sqlite3_value** argv);  // __crr_db_version()
void sql_next_seq(sqlite3_context* ctx, int argc, sqlite3_value** argv);    // __crr_next_seq()

}  // namespace crr
