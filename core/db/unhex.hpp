// unhex() for SQLite builds older than 3.41, which lack it.
#pragma once

#include <sqlite3.h>

namespace tessaryn::db {

// Registers unhex(X) and unhex(X, Y) on the connection when the library does
// not provide them; a no-op otherwise.
int register_unhex_if_missing(sqlite3* db);

}  // namespace tessaryn::db
