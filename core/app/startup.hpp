// Start-up and exit of the native core: the set-up step that prepares the
// data directory and the database, and the exit step that finalises the
// change-tracking extension.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/app/core.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

inline constexpr const char* kExtensionFileName = "crsqlite.so";

// The first readable of: TESSARYN_EXTENSIONS_DIR/crsqlite.so when that
// variable is set, else extensions/crsqlite.so in the build tree, then beside
// the installed program.
std::optional<std::filesystem::path> find_extension();

// Opens the database file, loads the extension when given, migrates the
// schema and makes the messages table replicated; prints the start-up lines.
Result<db::Connection> open_database(const std::filesystem::path& db_path,
                                     const std::optional<std::filesystem::path>& extension);

// The whole set-up step; the error is the failing step's text.
Result<std::unique_ptr<Core>> start_core();

// Runs "SELECT crsql_finalize();" under the database lock and reports a
// failure on standard error.
void exit_step(Core& core);

// Runs start_core, reporting a failure on standard error; the caller exits
// with a failure status when this returns null.
std::unique_ptr<Core> start_core_or_report();

}  // namespace tessaryn
