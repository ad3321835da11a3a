// Session benchmark: two headless engines and a discovery server on loopback,
// driven through their bridges as a script would. Prints, for 10 000 messages
// of 200 characters, messages per second from send to delivered receipt,
// against a baseline of the same sends written while the peer is away (store
// and encrypt only, no link); then the time until 5000 queued messages are
// stored by the peer and acknowledged after the link opens; and the CPU time
// and peak RSS of every process. Prints figures only; asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/runtime/event_loop.hpp"
#include "tests/support/engine_network.hpp"
#include "tests/support/fixtures.hpp"

using namespace std::chrono;
using tessaryn::Json;
using tessaryn::test::EngineNetwork;
using tessaryn::test::EngineProcess;

namespace {

constexpr int kMessages = 10000;
constexpr int kQueued = 5000;
constexpr std::size_t kTextLength = 200;
constexpr auto kPollPause = milliseconds(20);
constexpr auto kLimit = minutes(10);

struct Usage {
  double cpuSeconds = 0;
  double peakRssMiB = 0;
};

// User + system time and VmHWM of a running process, from /proc.
Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (auto close = text.rfind(')'); close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) fields >> field;
    double user = 0, system = 0;
    fields >> user >> system;
    usage.cpuSeconds = (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; status >> key;) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      usage.peakRssMiB = kib / 1024;
    }
  }
  return usage;
}

void print_usage(const char* name, pid_t pid) {
  const Usage usage = usage_of(pid);
  std::printf("  %-28s cpu %7.2f s   peak rss %7.1f MiB\n", name, usage.cpuSeconds, usage.peakRssMiB);
}

// Messages from `sender` to `peer` stored in `engine`'s database with at least `status`.
int64_t stored_count(EngineProcess& engine, const std::string& sender, int status) {
  auto db = tessaryn::test::open_database(engine.database());
  return tessaryn::test::query_int(db, "SELECT count(*) FROM messages WHERE sender_peer_id = '" + sender +
                                           "' AND delivered >= " + std::to_string(status));
}

bool wait_for(const std::function<bool()>& done) {
  const auto deadline = steady_clock::now() + kLimit;
  while (!done()) {
    if (steady_clock::now() > deadline) return false;
    tessaryn::client::run_for(kPollPause);
  }
  return true;
}

// Posts every send at once and waits for all answers; answers the seconds taken.
double send_texts(EngineProcess& from, const std::string& to, int count, const std::string& tag) {
  const auto start = steady_clock::now();
  std::vector<long> calls;
  for (int i = 0; i < count; ++i) {
    std::string text = tag + " " + std::to_string(i) + " ";
    text.resize(kTextLength, 'x');
    calls.push_back(from.bridge().post("session.sendChatMessage", {{"peerId", to}, {"text", text}}));
  }
  for (long call : calls) from.bridge().answer(call, kLimit);
  return duration<double>(steady_clock::now() - start).count();
}

double seconds_since(steady_clock::time_point start) {
  return duration<double>(steady_clock::now() - start).count();
}

}  // namespace

int main() {
  EngineNetwork net;
  EngineProcess& alice = net.add("alice");
  EngineProcess& bob = net.add("bob");
  if (!alice.started() || !bob.started() || !EngineNetwork::befriend(alice, bob)) {
    std::fprintf(stderr, "the engines did not link\n");
    return 1;
  }
  const std::string a = alice.peerId();

  // End to end: send → delivered receipt stored on the sender.
  auto start = steady_clock::now();
  const double posted = send_texts(alice, bob.peerId(), kMessages, "linked");
  const bool delivered = wait_for([&] { return stored_count(alice, a, 2) >= kMessages; });
  const double endToEnd = seconds_since(start);
  std::printf("end to end: %d messages of %zu characters, all delivered: %s\n", kMessages, kTextLength,
              delivered ? "yes" : "NO");
  std::printf("  sends answered after %.2f s, delivered after %.2f s: %.0f messages/s\n", posted, endToEnd,
              kMessages / endToEnd);
  print_usage("alice (sender)", alice.pid());
  print_usage("bob (receiver)", bob.pid());

  // Baseline and queue: the same sends with the peer stopped are only stored.
  bob.stop();
  alice.bridge().poll("session.state", Json::object(),
                      [](const Json& s) { return s["connectedPeerIds"].empty(); });
  const double queuedSeconds = send_texts(alice, bob.peerId(), kQueued, "queued");
  std::printf("baseline: %d sends stored and queued without a link in %.2f s: %.0f messages/s\n", kQueued,
              queuedSeconds, kQueued / queuedSeconds);
  std::printf("  end to end runs at %.2fx the baseline's rate\n",
              (kMessages / endToEnd) / (kQueued / queuedSeconds));

  const auto restart = steady_clock::now();
  bob.start();
  const int64_t before = stored_count(alice, a, 2);
  alice.bridge().poll(
      "session.state", Json::object(),
      [&](const Json& s) {
        const Json& linked = s["connectedPeerIds"];
        return std::find(linked.begin(), linked.end(), Json(bob.peerId())) != linked.end();
      },
      minutes(2));
  const auto opened = steady_clock::now();
  const bool flushed = wait_for([&] { return stored_count(alice, a, 2) >= before + kQueued; });
  std::printf(
      "queued: %d messages stored by the peer and acknowledged %.2f s after the link opened (goal < 10 "
      "s)%s\n",
      kQueued, seconds_since(opened), flushed ? "" : " — NOT ALL");
  std::printf("  the peer's process started %.2f s before the link opened\n",
              duration<double>(opened - restart).count());
  print_usage("alice (sender)", alice.pid());
  print_usage("bob (restarted receiver)", bob.pid());
  print_usage("tessaryn-discovery", net.discovery.child.pid());
  return delivered && flushed ? 0 : 1;
}
