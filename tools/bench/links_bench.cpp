// links_bench: small-text rate and bulk throughput of a data channel on
// loopback, measured in one run for (a) two tessaryn-link-peer processes,
// (b) two bare webrtcbin processes with the same pacing and low-water mark,
// (c) two Chromium pages; prints each figure and the ratios a/b and a/c.
//   links_bench [--skip-chromium]
// Chromium needs playwright-core: `npm ci --prefix tests/links/chromium`.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "tools/bench/timed_transfer.hpp"
#include "tools/link_peer/peer_pair.hpp"

using tessaryn::Json;
using tessaryn::tools::PeerCommand;
using tessaryn::tools::PeerPair;

namespace {

constexpr int kSmallCount = 10000;
constexpr int kSmallSize = 300;
constexpr int kBulkCount = 3200;
constexpr int kBulkSize = 87500;

struct Figures {
  double small_per_s = 0;  // texts per second
  double bulk_mb_per_s = 0;
};

std::optional<Figures> measure_pair(const PeerCommand& peer) {
  PeerPair pair(peer, peer);
  if (!pair.ready() || !pair.open()) {
    std::cerr << "link did not open\n" << pair.stderr_text(0) << pair.stderr_text(1);
    return std::nullopt;
  }
  auto small = tessaryn::bench::timed_transfer(pair, kSmallCount, kSmallSize, 0, 0);
  auto bulk = tessaryn::bench::timed_transfer(pair, kBulkCount, kBulkSize, 8, 5);
  pair.command(0, {{"cmd", "quit"}});
  pair.command(1, {{"cmd", "quit"}});
  if (!small || !bulk) return std::nullopt;
  return Figures{kSmallCount / *small, static_cast<double>(kBulkCount) * kBulkSize / *bulk / 1e6};
}

void print(const char* name, const std::optional<Figures>& f) {
  if (!f) {
    std::printf("%-28s  not measured\n", name);
    return;
  }
  std::printf("%-28s  small texts %9.0f /s   bulk %7.2f MB/s\n", name, f->small_per_s, f->bulk_mb_per_s);
}

void ratio(const char* name, const std::optional<Figures>& a, const std::optional<Figures>& b) {
  if (!a || !b) return;
  std::printf("%-28s  small texts %9.2f      bulk %7.2f\n", name, a->small_per_s / b->small_per_s,
              a->bulk_mb_per_s / b->bulk_mb_per_s);
}

}  // namespace

int main(int argc, char** argv) {
  const bool skip_chromium = argc > 1 && std::strcmp(argv[1], "--skip-chromium") == 0;
  std::printf(
      "links_bench: %d texts of %d bytes; %d texts of %d bytes, 5 ms pause after every 8, "
      "4 MiB low-water mark\n",
      kSmallCount, kSmallSize, kBulkCount, kBulkSize);
  const auto ours = measure_pair({TESSARYN_LINK_PEER_PATH, {"--loopback", "--quiet"}});
  print("(a) tessaryn-link-peer x2", ours);
  const auto bare = measure_pair({BARE_WEBRTC_PEER_PATH, {}});
  print("(b) bare webrtcbin x2", bare);
  std::optional<Figures> chromium;
  // Chromium gathers candidates only on the machine's own interface addresses.
  if (!skip_chromium) chromium = measure_pair({NODE_EXECUTABLE, {PAGE_PEER_SCRIPT, "--own-addresses"}});
  print("(c) Chromium pages x2", chromium);
  ratio("a/b", ours, bare);
  ratio("a/c", ours, chromium);
  return ours ? 0 : 1;
}
