// The SQLite extension API as every file of the extension sees it: calls go
// through the routine table the host hands to the entry point.
#pragma once

#include <sqlite3ext.h>

SQLITE_EXTENSION_INIT3
