// crash_reports rows in and out. A report is stored whatever the
// crash-reporting switch says; the switch only governs sending them on.
#include "core/db/crash_report_commands.hpp"

#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

// The keys of a report, in the order of its columns.
constexpr std::array<const char*, 7> kCrashReportKeys = {"id",         "timestamp", "error", "stack",
                                                         "appVersion", "os",        "source"};

// A report that would break a uniqueness rule of the table, such as an id already stored, is
// skipped without an error. The caller gets null in that case too, so the result does not tell a
// new report from a repeated one.
Result<Json> add_crash_report(Connection& conn, const Json& args) {
  const Json& r = args.at("report");
  auto stmt = conn.prepare(
      "INSERT OR IGNORE INTO crash_reports (id, timestamp, error, stack, app_version, os, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!stmt) return prefixed("insert crash report failed: ", stmt);
  int index = 0;
  // SQLite counts parameters from 1, so index is raised before each bind: "id" goes to ?1 and
  // "source" to ?7. The key array therefore has to keep the order of the column list in the
  // INSERT.
  for (const char* key : kCrashReportKeys) bind_json(*stmt, ++index, r.at(key));
  if (auto done = stmt->run(); !done) return prefixed("insert crash report failed: ", done);
  return Json();
}

Result<Json> get_crash_reports(Connection& conn, const Json&) {
  return list(conn,
              "SELECT id, timestamp, error, stack, app_version, os, source FROM crash_reports ORDER BY "
              "timestamp DESC",
              [](const Statement& s) {
                // Result columns count from 0, unlike the parameters above. Column 1, the
                // timestamp, is read as an integer and the other six as text, in the order of
                // kCrashReportKeys.
                return json_row(kCrashReportKeys, text_column(s, 0), s.column_int64(1), text_column(s, 2),
                                text_column(s, 3), text_column(s, 4), text_column(s, 5), text_column(s, 6));
              });
}

}  // namespace

void register_crash_report_commands(CommandRegistry& registry) {
  // The field names must match kCrashReportKeys, because add_crash_report looks up each of those
  // keys in the checked argument.
  registry.add(storage_command("db_add_crash_report",
                               {{.key = "report",
                                 .type = ArgType::Object,
                                 .fields = {{"id", ArgType::String},
                                            {"timestamp", ArgType::Integer},
                                            {"error", ArgType::String},
                                            {"stack", ArgType::String},
                                            {"appVersion", ArgType::String},
                                            {"os", ArgType::String},
                                            {"source", ArgType::String}}}},
                               add_crash_report));
  registry.add(storage_command("db_get_crash_reports", {}, get_crash_reports));
  registry.add(statement_command("db_clear_crash_reports", {}, "DELETE FROM crash_reports",
                                 "clear crash reports failed: "));
}

}  // namespace tessaryn::db
