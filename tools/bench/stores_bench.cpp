// stores_bench: what the message store costs on this machine. Prints the time
// and peak memory of loading 50 000 messages at session start, the time to
// add 10 000 messages one by one until their rows are stored, and the rate of
// conversation reads between changes, each beside a baseline measured in the
// same run (the bare commands, or an uncached copy).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/runtime/command_call.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "client/runtime/ulid.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "client/stores/reaction_store.hpp"
#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "tools/bench/process_memory.hpp"
#include "tools/bench/wait_for.hpp"

namespace {

using namespace tessaryn;
using namespace tessaryn::client;
using Clock = std::chrono::steady_clock;

const std::string kMe(64, 'a');
const std::string kPeer(64, 'b');

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void insert_rows(Core& core, int count) {
  auto conn = core.db.lock();
  (void)(*conn)->exec("BEGIN");
  auto insert = (*conn)->prepare(
      "INSERT INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
      "message_type, reply_to, expires_at, delivered) VALUES (?1, ?2, 'Bench', ?3, ?4, ?5, 0, 'text', '', 0, "
      "2)");
  if (!insert) {
    std::fprintf(stderr, "prepare failed: %s\n", insert.error().c_str());
    return;
  }
  for (int i = 0; i < count; ++i) {
    insert->reset();
    insert->bind_all(make_ulid(), i % 2 ? kMe : kPeer, i % 2 ? kPeer : kMe,
                     "a benchmark message body of ordinary length, number " + std::to_string(i),
                     int64_t{1700000000000} + i);
    if (auto done = insert->run(); !done) {
      std::fprintf(stderr, "insert failed: %s\n", done.error().c_str());
      return;
    }
  }
  (void)(*conn)->exec("COMMIT");
}

// Both add runs start from empty tables: indexing a body first deletes its
// earlier row by an unindexed column, so its cost grows with the index.
void forget_messages(Core& core) {
  auto conn = core.db.lock();
  for (const char* sql : {"DELETE FROM messages", "DELETE FROM deleted_messages", "DELETE FROM message_fts"})
    if (auto done = (*conn)->exec(sql); !done)
      std::fprintf(stderr, "%s failed: %s\n", sql, done.error().c_str());
}

}  // namespace

// An optional argument replaces the 10 000 adds (each add is a synced write).
int main(int argc, char** argv) {
  char pattern[] = "/tmp/tessaryn-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  setenv("TESSARYN_DATA_DIR", dir.c_str(), 1);
  logger().setSink([](LogLevel, const std::string&) {});
  const CommandRegistry registry = make_command_registry();
  auto core = start_core();
  if (!core) {
    std::fprintf(stderr, "core start failed: %s\n", core.error().c_str());
    return 1;
  }
  attach_core(registry, **core);
  Preferences prefs(dir / "bench-preferences.json");

  // 1. Load at session start.
  insert_rows(**core, 50000);
  const auto bare_start = Clock::now();
  const auto bare = registry.call(**core, "db_get_all_messages", Json::object());
  const double bare_load = seconds_since(bare_start);
  const double rss_before = bench::memory_mib("VmRSS:");
  {
    MetricsStore metrics(prefs);
    ReactionStore reactions;
    GroupStore groups;
    MessageStore messages(metrics, reactions, groups);
    const auto start = Clock::now();
    bench::wait_for(messages.loadAll());
    const double load = seconds_since(start);
    std::printf("load 50000 messages: %.3f s (bare db_get_all_messages %.3f s, ratio %.2f), %zu in memory\n",
                load, bare_load, load / bare_load, messages.size());
    std::printf("  RSS before %.1f MiB, after %.1f MiB, peak %.1f MiB\n", rss_before,
                bench::memory_mib("VmRSS:"), bench::memory_mib("VmHWM:"));

    // 3. Conversation reads between changes.
    const int reads = 20000;
    auto read_start = Clock::now();
    std::size_t seen = 0;
    for (int i = 0; i < reads; ++i) seen += messages.conversation(kMe, kPeer)->size();
    const double cached = seconds_since(read_start);
    read_start = Clock::now();
    const int copies = 200;
    for (int i = 0; i < copies; ++i)
      seen += std::vector<MessagePtr>(*messages.conversation(kMe, kPeer)).size();
    const double copied = seconds_since(read_start);
    std::printf(
        "conversation snapshot reads (50000 records): %.0f reads/s cached, %.0f reads/s copying (ratio %.0f) "
        "[%zu]\n",
        reads / cached, copies / copied, (reads / cached) / (copies / copied), seen % 10);
  }

  // 2. Adding one by one until stored.
  forget_messages(**core);
  const int adds = argc > 1 ? std::atoi(argv[1]) : 10000;
  const auto bare_add_start = Clock::now();
  for (int i = 0; i < adds; ++i) {
    // The store also indexes each plain text body, so the baseline does too.
    ChatMessage m = MessageStore::newMessage(kMe, "Me", kPeer, "bare message " + std::to_string(i));
    (void)registry.call(**core, "db_add_message", Json{{"message", m.toJson()}});
    Json indexed = {{"messageId", m.id},
                    {"plaintextBody", m.body},
                    {"senderName", m.senderName},
                    {"timestamp", m.timestamp}};
    (void)registry.call(**core, "db_index_message", Json{{"message", std::move(indexed)}});
  }
  const double bare_adds = seconds_since(bare_add_start);
  forget_messages(**core);
  {
    MetricsStore metrics(prefs);
    ReactionStore reactions;
    GroupStore groups;
    MessageStore messages(metrics, reactions, groups);
    const auto start = Clock::now();
    for (int i = 0; i < adds; ++i)
      messages.add(MessageStore::newMessage(kMe, "Me", kPeer, "store message " + std::to_string(i)));
    const double in_memory = seconds_since(start);
    drain(std::chrono::minutes(5));
    const double stored = seconds_since(start);
    std::printf(
        "add %d messages one by one: %.3f s in memory, %.3f s until stored and indexed "
        "(bare db_add_message + db_index_message x%d %.3f s, ratio %.2f)\n",
        adds, in_memory, stored, adds, bare_adds, stored / bare_adds);
  }

  detach_core();
  exit_step(**core);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
