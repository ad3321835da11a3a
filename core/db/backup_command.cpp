// The copy runs with the database lock held, 100 pages per step with 10 ms
// pauses, so a large file never stalls the engine in one long step. The
// destination's previous content is replaced. A destination that another
// process keeps locked is waited for a bounded time: the lock held here
// would otherwise stop every storage command for as long as it stays busy.
#include "core/db/backup_command.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "core/app/command_args.hpp"
#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

constexpr int kPagesPerStep = 100;
constexpr auto kPauseBetweenSteps = std::chrono::milliseconds(10);
constexpr int kMaxBusySteps = 500;  // about 5 s of a busy destination in a row

struct BackupFinish {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};
using Backup = std::unique_ptr<sqlite3_backup, BackupFinish>;

Result<Json> backup(Connection& source, const Json& args) {
  const std::string path = text_arg(args, "path");
  // SQLite would read the name only up to the NUL: another file.
  if (path.find('\0') != std::string::npos)
    return fail("failed to open backup destination: path contains a NUL character");
  // No URI names: the path is a plain file name.
  auto dest = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!dest) return prefixed("failed to open backup destination: ", dest);
  Backup copy(sqlite3_backup_init(dest->handle(), "main", source.handle(), "main"));
  if (!copy) return fail("failed to initialize backup: " + dest->errmsg());
  for (int busy = 0;;) {
    const int rc = sqlite3_backup_step(copy.get(), kPagesPerStep);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    busy = rc == SQLITE_OK ? 0 : busy + 1;
    if (busy == kMaxBusySteps) return fail(std::string("backup failed: ") + sqlite3_errstr(rc));
    std::this_thread::sleep_for(kPauseBetweenSteps);
  }
  // Finishing reports the error of the last step, if any, on the destination.
  if (sqlite3_backup_finish(copy.release()) != SQLITE_OK) return fail("backup failed: " + dest->errmsg());
  return Json();
}

}  // namespace

void register_backup_command(CommandRegistry& registry) {
  registry.add(storage_command("db_backup", {{"path", ArgType::String}}, backup));
}

}  // namespace tessaryn::db
