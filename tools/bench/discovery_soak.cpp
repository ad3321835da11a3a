// discovery_soak: how many registered clients one tessaryn-discovery holds on
// this machine (with its CPU time and RSS at each step), and the relay
// latency of "signal" messages at 1 000 connected clients. Bounded in time.
//   discovery_soak [max-clients=4000] [time-budget-seconds=90]
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/discovery/web_socket.hpp"
#include "client/runtime/event_loop.hpp"
#include "core/app/bounded_json.hpp"
#include "tools/bench/bench_process.hpp"

namespace {

using namespace std::chrono;
using tessaryn::Json;
using tessaryn::client::WebSocket;

// sodium_bin2hex also writes a terminating NUL, so the buffer has one extra character that is
// dropped again: a 32-byte key needs 65 and yields 64 digits.
std::string hex(const unsigned char* data, std::size_t size) {
  std::string out(2 * size + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

struct Server {
  pid_t pid = -1;
  std::string url;
};

Server start_server() {
  // Port 0 leaves the choice to the system, so the real address is known only from the announcing
  // line. All clients connect from this one machine, hence the raised per-address limit.
  auto spawned =
      tessaryn::bench::spawn_until({TESSARYN_DISCOVERY_PATH, "--port", "0", "--max-connections-per-address",
                                    "1000000", "--max-peers", "1000000"},
                                   "listening on ");
  const std::string prefix = "listening on ";
  // The marker may stand anywhere in the line for spawn_until, but here it must open the line.
  // Otherwise the url is empty, which main treats as a failed start.
  return {spawned.pid, spawned.line.starts_with(prefix) ? spawned.line.substr(prefix.size()) : ""};
}

using tessaryn::bench::usage;

// One registered client: proves its key, answers pings, timestamps signals.
struct SoakClient {
  // The handlers capture this and a reference to arrivals, so a client must stay at one address
  // and the vector must outlive it. On opening, the client registers; it then answers the
  // challenge by signing the nonce. Key and peer id are set before the socket is created, because
  // the handlers read them.
  SoakClient(const std::string& url, std::vector<steady_clock::time_point>& arrivals) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, sk);
    peer_id = hex(pk, sizeof pk);
    ws = std::make_unique<WebSocket>(
        url, WebSocket::Handlers{
                 [this] {
                   const Json hello = {
                       {"type", "register"}, {"peerId", peer_id}, {"displayName", "soak"}, {"deviceId", "d"}};
                   ws->send(tessaryn::dump_json(hello));
                 },
                 [this, &arrivals](std::string_view text) {
                   // Maps are large and frequent: recognise messages by their start.
                   if (text.starts_with(R"({"type":"ping")")) return ws->send(R"({"type":"pong"})");
                   if (text.starts_with(R"({"type":"network-map")")) return;
                   // All clients share one vector and only the time is kept, so an arrival does
                   // not tell who received it. This works because main has one signal under way at
                   // a time.
                   if (text.starts_with(R"({"type":"signal")"))
                     return arrivals.push_back(steady_clock::now());
                   if (!text.starts_with(R"({"type":"challenge")")) return;
                   auto message = tessaryn::parse_bounded_json(text);
                   if (!message) return;
                   const std::string nonce = (*message)["nonce"];
                   unsigned char bytes[32];
                   sodium_hex2bin(bytes, sizeof bytes, nonce.data(), nonce.size(), nullptr, nullptr, nullptr);
                   unsigned char sig[crypto_sign_BYTES];
                   // The signature covers the decoded nonce bytes, not their hex text.
                   crypto_sign_detached(sig, nullptr, bytes, sizeof bytes, sk);
                   ws->send(tessaryn::dump_json(
                       Json{{"type", "challenge-response"}, {"signature", hex(sig, sizeof sig)}}));
                   // Set once the answer is sent, without waiting for a verdict from the server.
                   // That is why main looks at the closed count as well.
                   proven = true;
                 },
                 {},
                 [this] { closed = true; }});
  }
  ~SoakClient() { sodium_memzero(sk, sizeof sk); }

  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string peer_id;
  std::unique_ptr<WebSocket> ws;
  bool proven = false;
  bool closed = false;
};

Json client_counts(const std::vector<std::unique_ptr<SoakClient>>& clients) {
  std::size_t proven = 0, closed = 0;
  for (const auto& c : clients) {
    proven += c->proven;
    closed += c->closed;
  }
  return Json{{"proven", proven}, {"closed", closed}};
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The index is rounded down: for 2000 samples and p = 0.99, 1979.01 picks element 1979 of the
  // sorted copy.
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t max_clients = argc > 1 ? std::stoul(argv[1]) : 4000;
  const auto budget = seconds(argc > 2 ? std::stol(argv[2]) : 90);
  const auto started = steady_clock::now();
  if (sodium_init() < 0) return 1;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;  // the server inherits it too
  // Must happen before the server is spawned, since a child takes over the limits in force at that
  // moment. Each client costs a descriptor in both processes.
  setrlimit(RLIMIT_NOFILE, &files);

  Server server = start_server();
  if (server.url.empty()) {
    std::fprintf(stderr, "discovery_soak: tessaryn-discovery did not start\n");
    return 1;
  }
  std::printf("discovery_soak: server %s (pid %d), file limit %llu\n", server.url.c_str(), server.pid,
              static_cast<unsigned long long>(files.rlim_cur));
  std::printf("%10s %10s %12s %10s\n", "clients", "proven", "server cpu s", "rss MiB");

  // Declared before clients so that it is destroyed after them on every return path, as their
  // handlers refer to it.
  std::vector<steady_clock::time_point> arrivals;
  std::vector<std::unique_ptr<SoakClient>> clients;
  auto [cpu0, rss0] = usage(server.pid);
  std::printf("%10d %10d %12.2f %10.1f\n", 0, 0, cpu0, rss0);
  std::vector<double> latencies_ms;
  std::size_t step = 250;
  bool measured_latency = false;
  // The budget is checked between steps, not within one, so a step already begun can overrun it.
  while (clients.size() < max_clients && steady_clock::now() - started < budget) {
    const std::size_t target = std::min(max_clients, clients.size() + step);
    while (clients.size() < target) clients.push_back(std::make_unique<SoakClient>(server.url, arrivals));
    // Counts old and new clients alike, and gives up after 30 seconds with false, which ends the
    // ramp below.
    const bool all = tessaryn::client::run_until(
        [&] { return client_counts(clients)["proven"] == clients.size(); }, seconds(30));
    tessaryn::client::run_for(milliseconds(1000));  // let the map settle
    auto counts = client_counts(clients);
    auto [cpu, rss] = usage(server.pid);
    std::printf("%10zu %10zu %12.2f %10.1f\n", clients.size(), counts["proven"].get<std::size_t>(), cpu, rss);
    std::fflush(stdout);
    // Checked after the row is printed, so the table still shows the size at which the ramp broke
    // off.
    if (!all || counts["closed"].get<std::size_t>() > 0) {
      std::printf("stopped: not every client could register (%s)\n", counts.dump().c_str());
      break;
    }
    if (!measured_latency && clients.size() >= 1000) {
      // Relay latency at this size: one signal at a time between random pairs.
      measured_latency = true;
      const Json payload = {{"type", "offer"}, {"sdp", std::string(1500, 's')}};
      for (int i = 0; i < 2000 && steady_clock::now() - started < budget; ++i) {
        auto& from = *clients[randombytes_uniform(static_cast<uint32_t>(clients.size()))];
        auto& to = *clients[randombytes_uniform(static_cast<uint32_t>(clients.size()))];
        // Both picks can hit the same client; such a round is skipped, so there may be fewer than
        // 2000 samples.
        if (&from == &to) continue;
        // Emptied before sending, so that the wait below ends on an arrival recorded after this
        // point and front() is the first of them.
        arrivals.clear();
        const auto sent = steady_clock::now();
        from.ws->send(tessaryn::dump_json(
            Json{{"type", "signal"}, {"targetPeerId", to.peer_id}, {"payload", payload}}));
        // A signal that does not arrive within 5 seconds adds no sample, so the percentiles
        // describe delivered signals only.
        if (!tessaryn::client::run_until([&] { return !arrivals.empty(); }, seconds(5))) continue;
        // Both ends run in this process, so the two times come from the same clock. The span also
        // includes building and serialising the message.
        latencies_ms.push_back(duration<double, std::milli>(arrivals.front() - sent).count());
      }
      std::printf("signal relay at %zu clients: %zu samples, median %.3f ms, p99 %.3f ms\n", clients.size(),
                  latencies_ms.size(), percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99));
      std::fflush(stdout);
    }
    // With the defaults the sizes run 250, 500, 750, 1000, then 2000, 3000 and 4000.
    step = clients.size() >= 1000 ? 1000 : 250;
  }
  // The clients go while the server is still running, and the loop gets half a second to handle
  // what their closing leaves behind before the server is stopped.
  clients.clear();
  tessaryn::client::run_for(milliseconds(500));
  tessaryn::bench::stop(server.pid);
  std::printf("total %.1f s\n", duration<double>(steady_clock::now() - started).count());
  return 0;
}
