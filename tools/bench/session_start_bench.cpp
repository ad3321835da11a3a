// session_start_bench: what a session start and a catch-up cost, each beside
// a baseline measured in the same run, printed as ratios against the goals:
// loading 50 000 messages (200-character bodies, 50 conversations) into the
// message store against the sqlite3 shell's scan of the same table, the RSS
// that load adds, indexing 5000 bodies into an index of 100 000 against the
// same into an empty index, and db_get_all_messages as the JSON text a bridge
// sends against a bare row scan.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "client/runtime/command_call.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "client/stores/reaction_store.hpp"
#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "core/db/search_index.hpp"
#include "tools/bench/process_memory.hpp"
#include "tools/bench/wait_for.hpp"

extern char** environ;

namespace {

using namespace tessaryn;
using namespace tessaryn::client;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 50000;
constexpr int kConversations = 50;
constexpr int kIndexed = 100000;
constexpr int kCatchUp = 5000;

double timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of a few runs, for measured work and baselines alike: the
// machine is shared, so single short runs swing with whatever else runs.
double best_of(int runs, const std::function<double()>& run) {
  double best = run();
  for (int i = 1; i < runs; ++i) best = std::min(best, run());
  return best;
}

// Makes VmHWM start again from the current RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void goal(const char* what, double ratio, double limit, const char* unit = "x") {
  std::printf("%-66s %8.2f%s  (goal <= %g%s) %s\n", what, ratio, unit, limit, unit,
              ratio <= limit ? "met" : "MISSED");
}

std::string peer(int n) {
  char hex[65];
  std::snprintf(hex, sizeof hex, "%064x", n + 1);
  return hex;
}

std::string ulid_like(int n) {
  char id[27];
  std::snprintf(id, sizeof id, "01HZZ%021d", n);
  return id;
}

void fill_messages(Core& core) {
  const std::string me = peer(1000);
  const std::string body(200, 'x');
  auto conn = core.db.lock();
  check((*conn)->exec("BEGIN").ok(), "begin");
  auto insert = (*conn)->prepare(
      "INSERT INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
      "message_type, reply_to, expires_at, delivered) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 'text', '', 0, ?7)");
  check(insert.ok(), "prepare insert");
  for (int i = 0; i < kMessages; ++i) {
    const bool mine = i % 2 == 0;
    const std::string other = peer(i % kConversations);
    insert->reset();
    insert->bind_all(ulid_like(i), mine ? me : other,
                     mine ? "Me" : "Friend " + std::to_string(i % kConversations), mine ? other : me, body,
                     int64_t{1700000000000} + i, mine ? 2 : 0);
    check(insert->run().ok(), "insert");
  }
  check((*conn)->exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);").ok(), "commit");
}

// The sqlite3 shell reading every row of the table to /dev/null.
double shell_scan(const std::filesystem::path& db) {
  const std::string path = db.string();
  std::string sql = "SELECT * FROM messages";
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>(path.c_str()), sql.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const double secs = timed([&] {
    check(posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ) == 0, "sqlite3 shell not found");
    int status = 0;
    waitpid(pid, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "sqlite3 shell failed");
  });
  posix_spawn_file_actions_destroy(&actions);
  return secs;
}

// Loads every message into a fresh set of stores; `inspect` sees the loaded
// store before it goes.
double load_store(Preferences& prefs, const std::function<void(const MessageStore&)>& inspect) {
  MetricsStore metrics(prefs);
  ReactionStore reactions;
  GroupStore groups;
  MessageStore messages(metrics, reactions, groups);
  const double secs = timed([&] { bench::wait_for(messages.loadAll()); });
  inspect(messages);
  return secs;
}

double index_bodies(const CommandRegistry& registry, Core& core, int from) {
  return timed([&] {
    for (int i = from; i < from + kCatchUp; ++i) {
      Json indexed = {{"messageId", ulid_like(i)},
                      {"plaintextBody", "catch up body number " + std::to_string(i)},
                      {"senderName", "Friend"},
                      {"timestamp", 1700000000000 + i}};
      check(registry.call(core, "db_index_message", Json{{"message", std::move(indexed)}}).ok(), "index");
    }
  });
}

void fill_index(Core& core, int from, int count) {
  auto conn = core.db.lock();
  check((*conn)->exec("BEGIN").ok(), "begin index");
  for (int i = from; i < from + count; ++i)
    check(db::put_index_row(**conn, ulid_like(i), "indexed history body " + std::to_string(i), "Friend",
                            1700000000000 + i)
              .ok(),
          "fill index");
  check((*conn)->exec("COMMIT").ok(), "commit index");
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tessaryn-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  setenv("TESSARYN_DATA_DIR", dir.c_str(), 1);
  logger().setSink([](LogLevel, const std::string&) {});
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const CommandRegistry registry = make_command_registry();
  auto core = start_core();
  check(core.ok(), "core start failed");
  Core& c = **core;
  attach_core(registry, c);
  Preferences prefs(dir / "bench-preferences.json");
  fill_messages(c);

  // 1. Session start: the message store's load beside the shell's scan.
  const double scan = best_of(3, [&] { return shell_scan(c.db_path); });
  const double rss_before = bench::memory_mib("VmRSS:");
  reset_peak();
  double rss_after = 0;
  double peak = 0;
  const double first_load = load_store(prefs, [&](const MessageStore& messages) {
    rss_after = bench::memory_mib("VmRSS:");
    peak = bench::memory_mib("VmHWM:");
    check(messages.size() == kMessages, "not every message loaded");
  });
  // Timed like the shell's scan: the fastest of three.
  const double load =
      std::min(first_load, best_of(2, [&] { return load_store(prefs, [](const MessageStore&) {}); }));
  std::printf("load %d messages: %.3f s; sqlite3 shell scan %.3f s; RSS %.1f -> %.1f MiB, peak %.1f MiB\n",
              kMessages, load, scan, rss_before, rss_after, peak);
  std::printf("  %.0f bytes of RSS per loaded message (its body is 200)\n",
              (rss_after - rss_before) * 1024 * 1024 / kMessages);
  goal("session start / sqlite3 shell scan", load / scan, 2);
  goal("RSS growth after loading 50000 messages", rss_after - rss_before, 25, " MiB");
  goal("peak RSS during the load above the start", peak - rss_before, 40, " MiB");

  // 2. The listing's JSON text, as a bridge sends it, beside a bare scan of
  // the same columns.
  const auto listing = [&] {
    check(registry.callText(c, "db_get_all_messages", Json::object()).ok(), "list");
  };
  const auto bare_scan = [&] {
    auto conn = c.db.lock();
    auto stmt = (*conn)->prepare(
        "SELECT id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
        "message_type, "
        "reply_to, edited, edited_at, delivered, expires_at FROM messages ORDER BY id");
    std::size_t bytes = 0;
    while (*stmt->step())
      for (int col = 0; col < 13; ++col) bytes += stmt->column_text(col).size();
    check(bytes > 0, "bare scan");
  };
  const double json = best_of(3, [&] { return timed(listing); });
  const double bare = best_of(3, [&] { return timed(bare_scan); });
  std::printf("db_get_all_messages (JSON) %.3f s; bare row scan %.3f s\n", json, bare);
  goal("db_get_all_messages JSON form / bare row scan", json / bare, 3);

  // 3. A catch-up's indexing into an empty index, then into a large one.
  check(c.db.lock().value()->exec("DELETE FROM message_fts").ok(), "empty index");
  const double into_empty = index_bodies(registry, c, kIndexed + kCatchUp);
  check(c.db.lock().value()->exec("DELETE FROM message_fts").ok(), "empty index");
  fill_index(c, 0, kIndexed);
  const double into_large = index_bodies(registry, c, kIndexed);
  std::printf("index %d bodies: %.3f s into an empty index, %.3f s into %d rows\n", kCatchUp, into_empty,
              into_large, kIndexed);
  goal("indexing per body at 100000 rows / at 0 rows", into_large / into_empty, 1.5);

  detach_core();
  exit_step(c);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
