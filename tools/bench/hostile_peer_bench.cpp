// Hostile peer benchmark: a victim engine, a well-behaved contact and a
// hostile contact (tessaryn-link-peer with an identity of its own) on one
// discovery server over loopback. The hostile peer floods the victim for
// 60 s at 1 000 texts a second with the hostile mix; meanwhile the friendly
// contact sends a chat every 250 ms. Prints, each against its goal: the
// victim's main-loop lag (a 10 ms timer on its loop, measured idle first as
// the baseline), its RSS at the start, peak and end, the refusal counters,
// and the friendly chats' latency from send to arrival (max and p99).
// Prints figures only; asserts nothing.
//
//   hostile_peer_bench [seconds] [rate]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/engine_network.hpp"
#include "tests/support/hostile_peer.hpp"
#include "tools/bench/bench_process.hpp"

using namespace std::chrono;
using tessaryn::Json;
using tessaryn::test::EngineNetwork;
using tessaryn::test::EngineProcess;
using tessaryn::test::HostilePeer;

namespace {

constexpr double kLagGoalMs = 50;
constexpr double kRssGoalMiB = 20;
constexpr double kLatencyGoalMs = 1000;
constexpr auto kChatEvery = milliseconds(250);
constexpr auto kSlice = milliseconds(25);
constexpr auto kIdle = seconds(5);
constexpr auto kSettle = seconds(10);

double ms_since(steady_clock::time_point start) {
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The friendly chats in flight, by text, and the latencies of those that arrived.
struct FriendlyChats {
  std::map<std::string, steady_clock::time_point> pending;
  std::vector<double> latenciesMs;
  int sent = 0;

  void send(EngineProcess& from, const std::string& to) {
    const std::string text = "friendly " + std::to_string(sent++);
    pending[text] = steady_clock::now();
    from.bridge().post("session.sendChatMessage", {{"peerId", to}, {"text", text}, {"replyTo", nullptr}});
  }

  // Looks at the newest records of the conversation and takes the arrivals.
  void collect(EngineProcess& at, const std::string& from) {
    if (pending.empty()) return;
    auto answer =
        at.bridge().request("messages.conversation", {{"peerId", from}, {"limit", 40}}, seconds(30));
    if (!answer || !(*answer)["result"].is_array()) return;
    for (const Json& record : (*answer)["result"]) {
      auto it = pending.find(record.value("text", ""));
      if (it == pending.end()) continue;
      latenciesMs.push_back(ms_since(it->second));
      pending.erase(it);
    }
  }
};

Json stats(EngineProcess& engine, bool reset = false) {
  auto answer = engine.bridge().request("engine.stats", {{"reset", reset}}, seconds(30));
  return answer && (*answer)["result"].is_object() ? (*answer)["result"] : Json::object();
}

double rss_mib(pid_t pid) { return tessaryn::bench::usage(pid).second; }

// Reads the bridges for a slice, or until the victim reports a change in its
// conversation with the friendly peer, and takes the chats that arrived;
// drops the other events and notes the victim's peak RSS.
void pump(EngineProcess& victim, EngineProcess& friendly, FriendlyChats& chats, double& peakMiB) {
  const std::string from = friendly.peerId();
  auto changed = victim.bridge().waitEvent(
      "messages",
      [&from](const Json& data) {
        const Json peers = data.value("peerIds", Json::array());
        return data.value("all", false) || std::find(peers.begin(), peers.end(), Json(from)) != peers.end();
      },
      kSlice);
  victim.bridge().clearEvents();
  friendly.bridge().clearEvents();
  if (changed) chats.collect(victim, from);
  peakMiB = std::max(peakMiB, rss_mib(victim.pid()));
}

void print_lag(const char* what, const Json& lag) {
  std::printf("  %-28s max %7.1f ms  p99 %4d ms  ticks %7d  late >= 50 ms: %d\n", what,
              lag.value("maxMs", 0.0), lag.value("p99Ms", 0), lag.value("ticks", 0),
              lag.value("over50Ms", 0));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds_ = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const unsigned rate = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1000;

  EngineNetwork net;
  EngineProcess& victim = net.add("victim");
  EngineProcess& friendly = net.add("friendly");
  if (!victim.started() || !friendly.started() || !EngineNetwork::befriend(friendly, victim)) {
    std::fprintf(stderr, "the engines did not start or link\n");
    return 1;
  }
  HostilePeer hostile(net.discovery.url(), victim);
  if (!hostile.linked()) {
    std::fprintf(stderr, "the hostile peer did not link: %s\n", hostile.stderrText().c_str());
    return 1;
  }

  // Baseline: the same measurements with no flood.
  stats(victim, true);
  FriendlyChats idleChats;
  double idlePeak = 0;
  for (auto start = steady_clock::now(); steady_clock::now() - start < kIdle;) {
    idleChats.send(friendly, victim.peerId());
    for (auto slice = steady_clock::now(); steady_clock::now() - slice < kChatEvery;)
      pump(victim, friendly, idleChats, idlePeak);
  }
  const Json idle = stats(victim, true);
  const double rssStart = rss_mib(victim.pid());

  std::printf("hostile peer: %d s at %u texts/s; friendly chat every %lld ms\n", seconds_, rate,
              static_cast<long long>(kChatEvery.count()));
  hostile.startFlood(rate, seconds(seconds_), 21);
  FriendlyChats chats;
  double peak = rssStart;
  std::optional<Json> done;
  const auto floodStart = steady_clock::now();
  while (!done && steady_clock::now() - floodStart < seconds(seconds_) + minutes(5)) {
    chats.send(friendly, victim.peerId());
    for (auto slice = steady_clock::now(); steady_clock::now() - slice < kChatEvery;)
      pump(victim, friendly, chats, peak);
    for (auto event = hostile.floodEvent(milliseconds(1)); event && !done;
         event = hostile.floodEvent(milliseconds(1)))
      if (event->value("ev", "") == "done") done = event;
  }
  const Json during = stats(victim, true);
  const double rssEnd = rss_mib(victim.pid());
  for (auto start = steady_clock::now();
       !chats.pending.empty() && steady_clock::now() - start < seconds(30);) {
    pump(victim, friendly, chats, peak);
  }
  for (auto start = steady_clock::now(); steady_clock::now() - start < kSettle;)
    pump(victim, friendly, chats, peak);
  const double rssSettled = rss_mib(victim.pid());
  const Json after = stats(victim);

  if (!done) {
    std::printf("the flood never reported its end\n");
    return 1;
  }
  const Json& tally = *done;
  const double floodSeconds = (tally.value("endUs", 0.0) - tally.value("startUs", 0.0)) / 1e6;
  std::printf(
      "sent %lld texts (%.1f MB) in %.1f s: %.0f texts/s; refused by the sender's link %lld; peak buffered "
      "%.1f MB\n",
      tally.value("sent", 0LL), tally.value("bytes", 0.0) / 1e6, floodSeconds,
      tally.value("sent", 0.0) / std::max(floodSeconds, 1e-3), tally.value("refused", 0LL),
      tally.value("peakBuffered", 0.0) / 1e6);
  std::printf("  mix: %s\n", tally["byLabel"].dump().c_str());

  const double lagMax = during["loopLag"].value("maxMs", 0.0);
  std::printf("victim main-loop lag (10 ms timer), goal under %.0f ms: %s\n", kLagGoalMs,
              verdict(lagMax < kLagGoalMs));
  print_lag("idle (baseline)", idle["loopLag"]);
  print_lag("during the flood", during["loopLag"]);
  std::printf("  ratio of max lag flood/idle: %.1f\n",
              lagMax / std::max(idle["loopLag"].value("maxMs", 0.0), 0.1));

  const double growth = rssEnd - rssStart;
  std::printf("victim RSS, goal end within %.0f MiB of start: %s\n", kRssGoalMiB,
              verdict(growth <= kRssGoalMiB));
  std::printf(
      "  start %.1f MiB  peak %.1f MiB  end %.1f MiB (%+.1f)  after %lld s settling %.1f MiB (%+.1f)\n",
      rssStart, peak, rssEnd, growth, static_cast<long long>(kSettle.count()), rssSettled,
      rssSettled - rssStart);

  std::printf("victim counters during the flood:\n");
  for (const char* name : {"webrtc.rejected", "webrtc.rate_limited"})
    std::printf("  %-22s %+.0f\n", name,
                after["counters"].value(name, 0.0) - idle["counters"].value(name, 0.0));

  const double latencyMax =
      chats.latenciesMs.empty() ? 0 : *std::max_element(chats.latenciesMs.begin(), chats.latenciesMs.end());
  const bool allArrived = chats.pending.empty();
  std::printf("friendly chat latency, send to stored at the victim, goal under %.0f ms: %s\n", kLatencyGoalMs,
              verdict(allArrived && latencyMax < kLatencyGoalMs));
  std::printf("  idle:  %zu chats  max %6.0f ms  p99 %6.0f ms\n", idleChats.latenciesMs.size(),
              idleChats.latenciesMs.empty()
                  ? 0.0
                  : *std::max_element(idleChats.latenciesMs.begin(), idleChats.latenciesMs.end()),
              percentile(idleChats.latenciesMs, 0.99));
  std::printf("  flood: %zu of %d chats arrived  max %6.0f ms  p99 %6.0f ms\n", chats.latenciesMs.size(),
              chats.sent, latencyMax, percentile(chats.latenciesMs, 0.99));
  return 0;
}
