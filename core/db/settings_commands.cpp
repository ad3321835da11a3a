// app_settings: text keys with text values. The crash-reporting switch is the
// key "crash_reporting_enabled"; anything but the exact value "true", and any
// failure to read it, means off.
#include "core/db/settings_commands.hpp"

#include "core/app/command_args.hpp"
#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

// Reads and writes key-value settings, with a typed pair of commands for the crash-reporting
// switch on top of the same table. Writes replace the whole row, so a key holds one value and the
// last write wins. All four commands run under the database lock taken by their wrapper.
Result<Json> get_app_setting(Connection& conn, const Json& args) {
  auto stmt = conn.prepare("SELECT value FROM app_settings WHERE key = ?1");
  if (!stmt) return prefixed("get app setting failed: ", stmt);
  stmt->bind(1, text_arg(args, "key"));
  auto row = stmt->step();
  if (!row) return prefixed("get app setting failed: ", row);
  // A missing key gives null, which callers can tell from a stored empty text.
  return *row ? text_column(*stmt, 0) : Json();
}

Result<Json> get_crash_reporting_enabled(Connection& conn, const Json&) {
  auto stmt = conn.prepare("SELECT value FROM app_settings WHERE key = 'crash_reporting_enabled'");
  if (!stmt) return Json(false);
  auto row = stmt->step();
  // The comparison is exact, so "TRUE" or "1" reads as off.
  return Json(row && *row && stmt->column_text(0) == "true");
}

Result<Json> set_crash_reporting_enabled(Connection& conn, const Json& args) {
  // Stores the same spelling that the getter compares with; the two must change together.
  const char* value = args.at("enabled").get<bool>() ? "true" : "false";
  return write_statement(
      conn, "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('crash_reporting_enabled', ?1)",
      "set crash reporting enabled failed: ", value);
}

}  // namespace

void register_settings_commands(CommandRegistry& registry) {
  registry.add(storage_command("db_get_app_setting", {{"key", ArgType::String}}, get_app_setting));
  // This command accepts any key, so writing "true" to crash_reporting_enabled here also turns the
  // switch on.
  registry.add(statement_command("db_set_app_setting", {{"key", ArgType::String}, {"value", ArgType::String}},
                                 "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)",
                                 "set app setting failed: ", {"key", "value"}));
  registry.add(storage_command("db_get_crash_reporting_enabled", {}, get_crash_reporting_enabled));
  registry.add(storage_command("db_set_crash_reporting_enabled", {{"enabled", ArgType::Boolean}},
                               set_crash_reporting_enabled));
}

}  // namespace tessaryn::db
