// link_liveness_bench: how soon a link notices that its peer's process died
// without a word (SIGKILL on loopback), measured on two tessaryn-link-peer
// processes with the real connection deadline. Per run it prints the time
// until the link stops counting as open (the registry's change notice) and
// until it closes, with the reason; then the medians against the goals.
//   link_liveness_bench [runs]   (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/link_peer/peer_pair.hpp"

using tessaryn::Json;
using tessaryn::tools::PeerPair;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalSeconds = 60;
constexpr double kBetterSeconds = 10;

struct Run {
  double noticed = 0;  // seconds from the kill
  double closed = 0;
  std::string reason;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::optional<Run> measure() {
  PeerPair pair({TESSARYN_LINK_PEER_PATH, {"--loopback"}},
                {TESSARYN_LINK_PEER_PATH, {"--loopback", "--quiet"}});
  if (!pair.ready() || !pair.open()) {
    std::fprintf(stderr, "link did not open\n%s", pair.stderr_text(0).c_str());
    return std::nullopt;
  }
  const auto killed = Clock::now();
  pair.kill(1);
  Run run;
  auto noticed = pair.wait_event(
      0, [](const Json& e) { return e.value("ev", "") == "connections" && e["connected"].empty(); },
      std::chrono::seconds(180));
  if (!noticed) return std::nullopt;
  run.noticed = since(killed);
  auto closed = pair.wait_event(0, "close", std::chrono::seconds(180));
  if (!closed) return std::nullopt;
  run.closed = since(killed);
  run.reason = (*closed)["reason"].is_string() ? (*closed)["reason"].get<std::string>() : "none";
  pair.command(0, {{"cmd", "quit"}});
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("link_liveness_bench: %d run(s), peer killed with SIGKILL once the link is open\n", runs);
  std::vector<double> noticed, closed;
  for (int i = 1; i <= runs; ++i) {
    auto run = measure();
    if (!run) {
      std::printf("run %d: not measured\n", i);
      return 1;
    }
    std::printf("run %d: not open after %6.2f s, closed after %6.2f s (%s)\n", i, run->noticed, run->closed,
                run->reason.c_str());
    noticed.push_back(run->noticed);
    closed.push_back(run->closed);
  }
  const double n = median(noticed), c = median(closed);
  std::printf(
      "median: not open after %.2f s (%.2f of the %.0f s goal, %.2f of %.0f s), closed after %.2f s "
      "(%.2f of the %.0f s goal)\n",
      n, n / kGoalSeconds, kGoalSeconds, n / kBetterSeconds, kBetterSeconds, c, c / kGoalSeconds,
      kGoalSeconds);
  return 0;
}
