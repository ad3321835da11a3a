// Database fixtures built from SQL at test time: a file at any older schema
// version, made by applying the real migration list up to that version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/connection.hpp"

namespace tessaryn::test {

// Creates `path` at schema `version` (no migration 17 function: versions
// from 17 on are not supported here) and runs `extra_sql` afterwards.
void make_database_at_version(const std::filesystem::path& path, uint32_t version,
                              const std::string& extra_sql = "");

// Opens a database file for inspection by a test.
db::Connection open_database(const std::filesystem::path& path);

// The first column of the first row of `sql`, as text ("" when no row).
std::string query_text(db::Connection& conn, const std::string& sql);
int64_t query_int(db::Connection& conn, const std::string& sql);
// The first column of every row of `sql`, as text.
std::vector<std::string> query_column(db::Connection& conn, const std::string& sql);

}  // namespace tessaryn::test
