// file_transfer_bench: one 200 MiB file between two headless engines on
// loopback, driven through their bridges, against the bulk rate of two bare
// webrtcbin processes measured in the same run (the same 87 500-byte texts,
// pacing and low-water mark). Prints the transfer time, MB/s and their ratio
// to the bare figure, the peak RSS of sender and receiver (and the
// receiver's as a multiple of the file size), and the latency of a chat
// message sent once a second during the transfer (p50, p99, max). Prints
// figures only; asserts nothing.
//   file_transfer_bench [MiB]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client/runtime/event_loop.hpp"
#include "tests/support/engine_network.hpp"
#include "tests/support/process.hpp"
#include "tools/bench/timed_transfer.hpp"

using tessaryn::Json;
using tessaryn::test::EngineProcess;
using namespace std::chrono;

namespace {

// One bare run moves 3200 x 87 500 = 280 000 000 bytes, whatever file size is given on the command
// line.
constexpr int kBulkCount = 3200;
constexpr int kBulkSize = 87500;  // a chunk message
// Both polling loops in main measure this from the same start, so together they share one limit.
constexpr auto kLimit = minutes(15);

// Peak resident size (VmHWM) of a running process, MiB.
double peak_rss_mib(pid_t pid) {
  // Reads the file word by word, so the number after the "VmHWM:" word is the next extraction. It
  // is in KiB, hence the division by 1024. A process that has already gone has no such file and
  // yields 0, so this must be called while the engine still runs.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; status >> key;) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
  }
  return 0;
}

// Gives no value when the pair does not get ready, does not open or does not finish its transfer;
// main then leaves out the ratio. Both peers are told to quit before the result is checked, so a
// failed transfer ends them too.
std::optional<double> bare_bulk_mb_per_s() {
  tessaryn::tools::PeerPair pair({BARE_WEBRTC_PEER_PATH, {}}, {BARE_WEBRTC_PEER_PATH, {}});
  if (!pair.ready() || !pair.open()) return std::nullopt;
  auto seconds = tessaryn::bench::timed_transfer(pair, kBulkCount, kBulkSize, 8, 5);
  pair.command(0, {{"cmd", "quit"}});
  pair.command(1, {{"cmd", "quit"}});
  if (!seconds) return std::nullopt;
  // Decimal megabytes of message text: 280 000 000 bytes in 2 s give 140 MB/s.
  return static_cast<double>(kBulkCount) * kBulkSize / *seconds / 1e6;
}

void write_file(const std::filesystem::path& path, std::int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(block.size())) {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>((done / 4096 + i * 131) & 0xff);
    // The last write is cut to what remains, so the file gets exactly the requested size even when
    // that is no multiple of the 1 MiB block.
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(size - done, block.size())));
  }
}

// Compares in 1 MiB steps, so memory use does not grow with the file. A short read sets the
// stream's fail state and ends the loop, but its bytes are still compared first through gcount.
// Two equal 2 MiB files take three rounds: two full blocks, then an empty read on both.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
      return false;
  }
  // If just one file could not be opened, the loop never runs and the other stream is still good,
  // which gives false here.
  return !x && !y;
}

// Asks the engine for its state on each call and returns a copy of the matching record, or a null
// Json when there is none. Callers must test for null before reading the status.
Json transfer_of(EngineProcess& engine, const std::string& fileId) {
  const Json state = engine.bridge().ok("session.state");
  for (const Json& record : state["fileTransfers"])
    if (record["fileId"] == fileId) return record;
  return nullptr;
}

// Takes a copy, so the caller's order is kept. The index is p times the count, rounded down: with
// 200 values p50 reads index 100 and p99 index 198. The cap keeps p = 1 inside the vector.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 200;
  const std::int64_t size = mib * 1024 * 1024;
  std::printf("file_transfer_bench: %lld MiB between two engines on loopback\n", static_cast<long long>(mib));

  // Runs to its end before the engines are created, so the two measurements do not compete for the
  // processor.
  const auto bare = bare_bulk_mb_per_s();
  if (bare)
    std::printf("  bare webrtcbin bulk (%d x %d bytes)   %8.2f MB/s\n", kBulkCount, kBulkSize, *bare);
  else
    std::printf("  bare webrtcbin bulk                    not measured\n");

  tessaryn::test::EngineNetwork net;
  EngineProcess& alice = net.add("bench-sender");
  EngineProcess& bob = net.add("bench-receiver");
  if (!alice.started() || !bob.started() || !tessaryn::test::EngineNetwork::befriend(alice, bob)) {
    std::fprintf(stderr, "engines did not link\n");
    return 1;
  }
  tessaryn::test::TempDir dir;
  const auto source = dir / "payload.bin";
  write_file(source, size);

  const Json fileId =
      alice.bridge().ok("session.sendFileOffer", {{"peerId", bob.peerId()}, {"path", source.string()}});
  // Accepting needs the offer to be known at the receiver, so wait until its state lists one. Any
  // offer will do, because this run makes only one.
  if (!fileId.is_string() || !bob.bridge().poll("session.state", Json::object(), [&](const Json& state) {
        return !state["fileOffers"].empty();
      })) {
    std::fprintf(stderr, "no offer arrived\n");
    return 1;
  }
  // The clock starts after the offer has arrived, so preparing and announcing the file is not
  // counted.
  const auto start = steady_clock::now();
  bob.bridge().ok("session.acceptFileOffer", {{"peerId", alice.peerId()}, {"fileId", fileId}});

  // One chat message a second while the file moves; each timed until the receiver announces it.
  std::vector<double> latencies;
  Json record;
  for (int i = 0; steady_clock::now() - start < kLimit; ++i) {
    const auto tick = steady_clock::now();
    // Drop older events first: a "messages" event left from an earlier chat would end the wait at
    // once and give a latency that is too short.
    bob.bridge().clearEvents();
    alice.bridge().ok("session.sendChatMessage",
                      {{"peerId", bob.peerId()}, {"text", "ping " + std::to_string(i)}});
    // A chat that is not announced within 30 s adds no sample, so it shows up in the printed
    // message count and not in the percentiles.
    if (bob.bridge().waitEvent(
            "messages",
            [&](const Json& data) {
              return data["peerIds"].is_array() && std::find(data["peerIds"].begin(), data["peerIds"].end(),
                                                             alice.peerId()) != data["peerIds"].end();
            },
            seconds(30)))
      latencies.push_back(duration<double, std::milli>(steady_clock::now() - tick).count());
    record = transfer_of(bob, fileId.get<std::string>());
    if (record.is_null() || record["status"] == "complete" || record["status"] == "error") break;
    // Waits out the rest of the second: after 120 ms of work it waits about 880 ms. A tick that
    // took longer than a second gives a negative rest, which is raised to 0.
    tessaryn::client::run_for(
        std::max(milliseconds(0), duration_cast<milliseconds>(seconds(1) - (steady_clock::now() - tick))));
  }
  // The last tick may have waited up to a second: ask again until done.
  while (!record.is_null() && record["status"] == "transferring" && steady_clock::now() - start < kLimit) {
    tessaryn::client::run_for(milliseconds(10));
    record = transfer_of(bob, fileId.get<std::string>());
  }
  // Taken before the files are compared, so reading them back does not lower the rate.
  const double seconds_taken = duration<double>(steady_clock::now() - start).count();
  // Covers a missing record, a reported error and a transfer still running at the time limit.
  if (record.is_null() || record["status"] != "complete") {
    std::fprintf(stderr, "transfer did not complete: %s\nreceiver log:\n%s\n", record.dump().c_str(),
                 bob.log().c_str());
    return 1;
  }
  const bool intact = same_bytes(source, record["savedPath"].get<std::string>());
  // Uses the same decimal unit as the bare rate, but counts file bytes, not message text: 200 MiB
  // in 4 s is 52.4 MB/s.
  const double mb_per_s = static_cast<double>(size) / seconds_taken / 1e6;
  // The peaks cover each engine's whole life so far, including start-up and linking.
  const double sender_peak = peak_rss_mib(alice.pid());
  const double receiver_peak = peak_rss_mib(bob.pid());

  std::printf("  transfer (accept to saved)             %8.2f s   %8.2f MB/s   %s\n", seconds_taken, mb_per_s,
              intact ? "byte-identical" : "DIFFERS");
  if (bare) std::printf("  ratio to bare bulk                     %8.2f\n", mb_per_s / *bare);
  std::printf("  sender peak rss                        %8.1f MiB\n", sender_peak);
  std::printf("  receiver peak rss                      %8.1f MiB   (%.2f x the file)\n", receiver_peak,
              receiver_peak / static_cast<double>(mib));
  std::printf("  chat latency during transfer (%zu msgs) p50 %6.1f ms   p99 %6.1f ms   max %6.1f ms\n",
              latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
  return intact ? 0 : 1;
}
