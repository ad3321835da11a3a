// The cost of change tracking: inserting messages into a plain and into a
// replicated messages table (ratio), reading the resulting changes, and
// merging 50 000 changes into an empty database.
// Usage: crr_bench [messages]   (default 50000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "core/db/migrations.hpp"

namespace {

using namespace tessaryn;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each benchmark case gets its own Site, meaning a separate database file with its own Core and
// command registry, so no case sees rows left by another. A failure in opening, a command or plain
// SQL ends the process, so callers use the results without checking them.
struct Site {
  std::unique_ptr<Core> core = std::make_unique<Core>();
  CommandRegistry registry = make_command_registry();

  Site(const std::filesystem::path& path, bool replicated) {
    // With nullopt the database opens without the extension, which gives the plain side of every
    // ratio.
    auto conn = open_database(path, replicated ? find_extension() : std::nullopt);
    if (!conn) {
      std::fprintf(stderr, "open failed: %s\n", conn.error().c_str());
      std::exit(1);
    }
    *core->db.lock().value() = std::move(*conn);
    core->db_path = path;
  }
  // Members are destroyed after this body, so the core is still alive here. A destructor cannot
  // report failure, hence the discarded result.
  ~Site() { (void)db::finalize_crr(core->db); }

  Json call(const std::string& cmd, const Json& args) {
    auto r = registry.call(*core, cmd, args);
    if (!r) {
      std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), r.error().c_str());
      std::exit(1);
    }
    return *r;
  }
  // The lock is held by conn until the method returns, so it covers the statement and the printing
  // of its error.
  void exec(const std::string& sql) {
    auto conn = core->db.lock();
    if (auto r = (*conn)->exec(sql); !r) {
      std::fprintf(stderr, "%s failed: %s\n", sql.c_str(), r.error().c_str());
      std::exit(1);
    }
  }
};

Json message(int i) {
  const std::string n = std::to_string(i);
  // The id is always unique per i and 26 characters long up to eight digits: 5 + 8 + 13. For i =
  // 42 the middle part is 00000042. The min keeps the unsigned subtraction from wrapping when the
  // number is longer.
  return {{"id", "01HZX" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n + "ABCDEFGHIJKLM"},
          {"senderPeerId", std::string(64, 'a')},
          {"senderName", "Alice"},
          {"recipientPeerId", std::string(64, 'b')},
          {"body", "message number " + n + " with a body of ordinary length for a chat"},
          {"timestamp", 1700000000000 + i},
          {"encrypted", i % 2 == 0},
          {"expiresAt", 0}};
}

// Inserts n messages through db_add_message, all in one transaction or each in its own.
double insert_messages(Site& site, int n, bool one_transaction) {
  const auto start = Clock::now();
  if (one_transaction) site.exec("BEGIN");
  for (int i = 0; i < n; ++i) site.call("db_add_message", {{"message", message(i)}});
  // The commit falls inside the timed span, so the figure includes the cost of making the whole
  // batch durable.
  if (one_transaction) site.exec("COMMIT");
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 50000;
  // The constructor passes the result of find_extension straight on, so without this check a
  // replicated site would be opened with no extension.
  if (!find_extension()) {
    std::fprintf(stderr, "crsqlite.so not found (build the crsqlite target)\n");
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("crr_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("messages: %d\n", n);

  double plain_ms = 0, tracked_ms = 0;
  {
    Site plain(dir / "plain.db", false);
    plain_ms = insert_messages(plain, n, true);
  }
  // Declared outside the scope because the changes outlive the site they are read from and feed
  // both merges below.
  Json changes;
  {
    Site tracked(dir / "tracked.db", true);
    tracked_ms = insert_messages(tracked, n, true);
    const auto read_start = Clock::now();
    changes = tracked.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
    std::printf("read %zu changes (db_get_changes_since): %.0f ms\n", changes.size(), ms_since(read_start));
  }
  std::printf("insert, one transaction, plain table:      %8.0f ms (%.1f us/message)\n", plain_ms,
              plain_ms * 1000 / n);
  std::printf("insert, one transaction, replicated table: %8.0f ms (%.1f us/message)\n", tracked_ms,
              tracked_ms * 1000 / n);
  std::printf("ratio replicated/plain: %.2f\n", tracked_ms / plain_ms);

  // Every insert commits separately here, so the count is capped: 50000 becomes 2000, while 500
  // stays 500.
  const int small = std::min(n, 2000);
  {
    Site plain(dir / "plain_each.db", false);
    Site tracked(dir / "tracked_each.db", true);
    const double p = insert_messages(plain, small, false);
    const double t = insert_messages(tracked, small, false);
    std::printf("insert, one commit per message (%d): plain %.0f ms, replicated %.0f ms, ratio %.2f\n", small,
                p, t, t / p);
  }

  // Keeps the first 50000 changes at most. With 120000 the last 70000 go; with 30000 both
  // iterators equal end and nothing is erased.
  changes.erase(changes.begin() + std::min<long>(static_cast<long>(changes.size()), 50000), changes.end());
  {
    Site empty(dir / "merge_one.db", true);
    const auto start = Clock::now();
    empty.exec("BEGIN");
    const Json version = empty.call("db_apply_changes", {{"changes", changes}});
    empty.exec("COMMIT");
    // Read after COMMIT, so the merge time covers the commit too.
    const double ms = ms_since(start);
    std::printf(
        "merge %zu changes into an empty database, one transaction: %.0f ms (%.1f us/change), version %s\n",
        changes.size(), ms, ms * 1000 / static_cast<double>(changes.size()), version.dump().c_str());
  }
  {
    // As db_apply_changes runs on its own, every change is its own commit.
    const Json some(changes.begin(),
                    changes.begin() + std::min<long>(static_cast<long>(changes.size()), 5000));
    Site empty(dir / "merge_each.db", true);
    // The slice is copied and the database opened before the clock starts, leaving only the merge
    // in the figure.
    const auto start = Clock::now();
    empty.call("db_apply_changes", {{"changes", some}});
    const double ms = ms_since(start);
    std::printf("merge %zu changes into an empty database, one commit per change: %.0f ms (%.1f us/change)\n",
                some.size(), ms, ms * 1000 / static_cast<double>(some.size()));
  }
  // Every Site has left its scope by now, so the files are removed only after their owners are
  // gone.
  std::filesystem::remove_all(dir);
  return 0;
}
