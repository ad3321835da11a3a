// storage_bench: the storage commands at the scale of a long history, each
// figure beside a baseline of bare SQLite doing the same work on its own
// database file in the same run.
//   storage_bench [messages=100000]
// Prints: inserting the messages one db_add_message call at a time;
// db_get_all_messages over them (and its JSON text); db_index_message; and
// db_search_messages over all bodies indexed, median of 50 queries. Every
// single-statement write commits (and syncs) on its own, so the baselines of
// the write figures and the indexing figure run on a sample of kSample rows
// and compare rates; the rest of the index is loaded in one transaction.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "core/db/migrations.hpp"

using namespace tessaryn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSearchQueries = 50;
constexpr int kSample = 5000;
constexpr int kWordsPerBody = 12;
constexpr int kVocabulary = 2000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Time and rate of `items`, and the rate ratio against a baseline that did
// `baseline_items` in `baseline_secs`.
void report(const char* what, double secs, double items, const char* unit, double baseline_secs,
            double baseline_items) {
  std::printf("%-46s %9.3f s %10.0f %s/s   baseline %10.0f %s/s  time ratio %.2f\n", what, secs, items / secs,
              unit, baseline_items / baseline_secs, unit, (secs / items) / (baseline_secs / baseline_items));
}

void check(const Result<Json>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().c_str());
    std::exit(1);
  }
}

void check(const Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().c_str());
    std::exit(1);
  }
}

std::string word(int n) { return "w" + std::to_string(n * 7919 % 100003); }

struct Corpus {
  std::vector<std::string> ids;
  std::vector<std::string> bodies;
};

Corpus make_corpus(int count) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(0, kVocabulary - 1);
  Corpus c;
  for (int i = 0; i < count; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "01HBENCH%018d", i);
    c.ids.emplace_back(id);
    std::string body;
    for (int w = 0; w < kWordsPerBody; ++w) body += (w ? " " : "") + word(pick(random));
    c.bodies.push_back(std::move(body));
  }
  return c;
}

Json message_args(const Corpus& c, int i) {
  return Json{{"message",
               {{"id", c.ids[i]},
                {"senderPeerId", i % 2 ? "alice" : "bob"},
                {"senderName", "Alice"},
                {"recipientPeerId", i % 2 ? "bob" : "alice"},
                {"body", c.bodies[i]},
                {"timestamp", 1700000000000 + i}}}};
}

// The baseline database: same schema and pragmas, bare prepared statements.
db::Connection open_baseline(const std::filesystem::path& dir) {
  auto conn = db::Connection::open(dir / "baseline.db");
  check(conn.ok() ? Result<void>() : Result<void>(fail(conn.error())), "open baseline");
  check(conn->exec("PRAGMA journal_mode = WAL;"), "baseline WAL");
  check(db::run(*conn), "baseline migrations");
  return std::move(conn).value();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  char dir_template[] = "/tmp/tessaryn-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::filesystem::path dir = dir_template;
  setenv("TESSARYN_DATA_DIR", (dir / "data").c_str(), 1);
  setenv("TESSARYN_EXTENSIONS_DIR", dir.c_str(), 1);  // no extension: plain tables

  std::printf("storage_bench: %d messages, %d search queries, database files under %s\n", count,
              kSearchQueries, dir.c_str());
  const Corpus corpus = make_corpus(count);
  const auto registry = make_command_registry();
  auto core = start_core();
  if (!core) {
    std::fprintf(stderr, "start failed: %s\n", core.error().c_str());
    return 1;
  }
  Core& c = **core;
  db::Connection base = open_baseline(dir);

  // 1. Inserts, one call (one transaction) each.
  const double insert = timed([&] {
    for (int i = 0; i < count; ++i)
      check(registry.call(c, "db_add_message", message_args(corpus, i)), "insert");
  });
  const int sample = std::min(count, kSample);
  auto insert_rows = [&](int from, int to) {
    auto stmt = base.prepare(
        "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
        "timestamp, "
        "encrypted, message_type, reply_to, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 'text', '', 0)");
    for (int i = from; i < to; ++i) {
      stmt->reset();
      stmt->bind_all(corpus.ids[i], i % 2 ? "alice" : "bob", "Alice", i % 2 ? "bob" : "alice",
                     corpus.bodies[i], int64_t{1700000000000} + i);
      check(stmt->run(), "baseline insert");
    }
  };
  const double insert_base = timed([&] { insert_rows(0, sample); });
  // The baseline listing reads as many rows as the command's.
  check(base.exec("BEGIN"), "begin baseline bulk insert");
  insert_rows(sample, count);
  check(base.exec("COMMIT"), "commit baseline bulk insert");
  report("db_add_message, one call per message", insert, count, "msg", insert_base, sample);

  // 2. The whole history as one listing.
  size_t rows = 0;
  std::string text;
  const double list_all = timed([&] {
    auto all = registry.call(c, "db_get_all_messages", Json::object());
    check(all, "list");
    rows = all->size();
  });
  const double list_text = timed([&] {
    auto all = registry.call(c, "db_get_all_messages", Json::object());
    text = all->dump();
  });
  const double list_base = timed([&] {
    auto stmt = base.prepare(
        "SELECT id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
        "message_type, "
        "reply_to, edited, edited_at, delivered, expires_at FROM messages ORDER BY id");
    size_t bytes = 0;
    while (*stmt->step())
      for (int col = 0; col < 13; ++col) bytes += stmt->column_text(col).size();
    if (bytes == 0) std::exit(1);
  });
  if (rows != static_cast<size_t>(count)) return 1;
  report("db_get_all_messages (JSON values)", list_all, count, "row", list_base, count);
  report("db_get_all_messages and its JSON text", list_text, count, "row", list_base, count);
  std::printf("%-46s %9.1f MB\n", "  JSON text of the listing", text.size() / 1e6);

  // 3. Index a sample through the command, the rest in one transaction.
  auto index_rows = [&](db::Connection& conn, int from, int to) {
    auto stmt = conn.prepare(
        "INSERT INTO message_fts (message_id, plaintext_body, sender_name, timestamp) VALUES (?1, ?2, "
        "'Alice', ?3)");
    for (int i = from; i < to; ++i) {
      stmt->reset();
      stmt->bind_all(corpus.ids[i], corpus.bodies[i], int64_t{1700000000000} + i);
      check(stmt->run(), "index rows");
    }
  };
  const double index = timed([&] {
    for (int i = 0; i < sample; ++i) {
      Json args = {{"message",
                    {{"messageId", corpus.ids[i]},
                     {"plaintextBody", corpus.bodies[i]},
                     {"senderName", "Alice"},
                     {"timestamp", 1700000000000 + i}}}};
      check(registry.call(c, "db_index_message", args), "index");
    }
  });
  const double index_base = timed([&] { index_rows(base, 0, sample); });
  report("db_index_message, one call per message", index, sample, "msg", index_base, sample);
  {
    auto bulk = db::Connection::open(dir / "data" / "tessaryn.db");
    check(bulk->exec("BEGIN"), "begin bulk index");
    index_rows(*bulk, sample, count);
    check(bulk->exec("COMMIT"), "commit bulk index");
    check(base.exec("BEGIN"), "begin baseline bulk index");
    index_rows(base, sample, count);
    check(base.exec("COMMIT"), "commit baseline bulk index");
  }

  std::vector<double> search;
  std::vector<double> search_base;
  size_t hits = 0;
  for (int q = 0; q < kSearchQueries; ++q) {
    const std::string query = word(q * 37 % kVocabulary);
    search.push_back(timed([&] {
      auto found = registry.call(c, "db_search_messages", Json{{"query", query}, {"limit", 20}});
      check(found, "search");
      hits += found->size();
    }));
    search_base.push_back(timed([&] {
      auto stmt = base.prepare(
          "SELECT message_id FROM message_fts WHERE message_fts MATCH ?1 ORDER BY rank LIMIT 20");
      stmt->bind(1, query);
      while (*stmt->step()) {
      }
    }));
  }
  const double med = median(search);
  std::printf(
      "%-46s %9.3f ms %9.0f query/s   baseline %10.0f query/s  time ratio %.2f  (%zu hits, %d indexed)\n",
      "db_search_messages, median of 50, limit 20", med * 1e3, 1 / med, 1 / median(search_base),
      med / median(search_base), hits, count);

  exit_step(c);
  core->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
