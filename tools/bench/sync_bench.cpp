// Sync benchmark: headless engines and a discovery server on loopback,
// driven through their bridges, each figure printed against a bare copy of
// the same rows with SQLite measured in the same run.
// History sync: a group member stopped while 2000 group messages were
// written catches up when it starts again.
// Change sync: the second device of one identity, stopped while the first
// wrote enough messages for a 10 000-change gap in the change feed, takes
// them from the first when it starts again (the contact that received them
// is stopped by then, so nothing arrives through history sync).
// Each time runs from the restarted engine's bridge being up (its start,
// discovery and link included) until its database holds every row.
// Prints figures only; asserts nothing.
//   sync_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/engine_network.hpp"
#include "tests/support/fixtures.hpp"

using namespace std::chrono;
using tessaryn::Json;
using tessaryn::test::EngineNetwork;
using tessaryn::test::EngineProcess;

namespace {

constexpr int kGroupMessages = 2000;
constexpr std::size_t kChangeGap = 10000;
constexpr int kChangeBatch = 100;

int64_t count(EngineProcess& engine, const std::string& where) {
  auto db = tessaryn::test::open_database(engine.database());
  return tessaryn::test::query_int(db, "SELECT count(*) FROM messages WHERE " + where);
}

// Waits (at most ten minutes) and answers the seconds it took.
double seconds_until(const std::function<bool()>& done) {
  const auto start = steady_clock::now();
  while (!done() && steady_clock::now() - start < minutes(10)) std::this_thread::sleep_for(milliseconds(20));
  return duration<double>(steady_clock::now() - start).count();
}

// The bare copy: the same rows from one database file into a fresh one.
double bare_copy_seconds(EngineProcess& from, const std::string& where) {
  tessaryn::test::TempDir dir;
  auto db = tessaryn::test::open_database(dir / "copy.db");
  const auto start = steady_clock::now();
  tessaryn::test::query_column(db, "ATTACH '" + from.database().string() + "' AS src");
  tessaryn::test::query_column(db, "CREATE TABLE copied AS SELECT * FROM src.messages WHERE " + where);
  const double taken = duration<double>(steady_clock::now() - start).count();
  std::printf("  (bare copy of %lld rows)\n",
              static_cast<long long>(tessaryn::test::query_int(db, "SELECT count(*) FROM copied")));
  return taken;
}

void send_all(EngineProcess& from, const std::string& call, const Json& args, int count, int first = 0) {
  std::vector<long> posted;
  for (int i = first; i < first + count; ++i) {
    Json a = args;
    a["text"] = "message " + std::to_string(i) + std::string(150, 'x');
    posted.push_back(from.bridge().post(call, a));
  }
  for (long id : posted) from.bridge().answer(id);
}

void report(const char* what, double synced, double bare) {
  std::printf("%s: %.2f s (bare SQLite copy %.4f s, ratio %.0f)\n", what, synced, bare, synced / bare);
}

bool history_sync() {
  EngineNetwork net;
  EngineProcess& alice = net.add("alice");
  EngineProcess& bob = net.add("bob");
  if (!EngineNetwork::befriend(alice, bob)) return false;
  const Json group =
      alice.bridge().ok("session.createGroup", {{"name", "bench"}, {"memberPeerIds", {bob.peerId()}}});
  const std::string id = group["id"];
  seconds_until([&] { return !bob.bridge().ok("groups.list").empty(); });
  bob.stop();
  send_all(alice, "session.sendGroupMessage", {{"groupId", id}, {"replyTo", nullptr}}, kGroupMessages);
  const std::string where = "recipient_peer_id = '" + id + "'";
  seconds_until([&] { return count(alice, where) >= kGroupMessages; });
  bob.start();
  const double synced = seconds_until([&] { return count(bob, where) >= kGroupMessages; });
  const double bare = bare_copy_seconds(alice, where);
  report(("history sync, " + std::to_string(kGroupMessages) + "-message gap").c_str(), synced, bare);
  return true;
}

bool change_sync() {
  EngineNetwork net;
  EngineProcess& alice = net.add("alice");
  // The second device is stopped before the first starts: two twins that meet
  // for a moment at start-up are not what this measures.
  EngineProcess& second = net.add("dana");
  const std::string secondSite = second.bridge().ok("db_get_site_id");
  second.stop();
  EngineProcess& first = net.add("dana");  // the same identity on another device
  if (!EngineNetwork::befriend(alice, first)) return false;
  // The gap: every change of the first device's feed that the second lacks.
  const auto gap = [&] {
    return first.bridge()
        .ok("db_get_changes_since", {{"peerSiteId", secondSite}, {"sinceVersion", 0}})
        .size();
  };
  int written = 0;
  for (int round = 0; round < 1000 && gap() < kChangeGap; ++round, written += kChangeBatch)
    send_all(first, "session.sendChatMessage", {{"peerId", alice.peerId()}, {"replyTo", nullptr}},
             kChangeBatch, written);
  alice.stop();  // no writes after this, and no history sync from alice
  const std::size_t changes = gap();
  const int64_t rows = count(first, "1");
  std::printf("  (%d messages sent, %lld rows, %zu changes in the gap)\n", written,
              static_cast<long long>(rows), changes);
  second.start();
  const double synced = seconds_until([&] { return count(second, "1") >= rows; });
  const double bare = bare_copy_seconds(first, "1");
  report(("change sync, " + std::to_string(changes) + "-change gap").c_str(), synced, bare);
  return true;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!history_sync()) return 1;
  return change_sync() ? 0 : 1;
}
