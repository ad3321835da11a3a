// federation_load: simulated peers on tessaryn-discovery, one server against
// three federated through Redis. Prints, for each set-up, the registration
// rate, relay latency (p50/p99; across servers when federated), server CPU per
// relayed signal, RSS per server and Redis memory; for one server also relay
// CPU per signal at 100 clients (the baseline of the same run) and how long
// the connections of a burst of 1 000 took. Bounded: every wait has a limit
// and the whole run stops at the time budget.
//   federation_load [peers=5000] [time-budget-seconds=300]
#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/bench/bench_process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string hex(const unsigned char* data, std::size_t size) {
  std::string out(2 * size + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

// One simulated peer on its own socket: registers, proves its key, answers
// pings and records when signals arrive. Epoll-driven like the server, so the
// client side adds no cost per idle socket either.
class LoadPeer : public std::enable_shared_from_this<LoadPeer> {
 public:
  LoadPeer(asio::io_context& io, int server) : server(server), ws_(io) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, sk_);
    peer_id = hex(pk, sizeof pk);
  }
  ~LoadPeer() { sodium_memzero(sk_, sizeof sk_); }

  void start(const tcp::endpoint& endpoint) {
    started = Clock::now();
    beast::get_lowest_layer(ws_).async_connect(endpoint, [self = shared_from_this()](beast::error_code e) {
      if (e) return self->fail();
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), e);
      self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code e) {
        if (e) return self->fail();
        self->connected = Clock::now();
        self->send(R"({"type":"register","peerId":")" + self->peer_id +
                   R"(","displayName":"load","deviceId":"d"})");
        self->read();
      });
    });
  }

  void send(std::string text) {
    out_.push_back(std::move(text));
    if (out_.size() == 1) write();
  }

  int server;
  std::string peer_id;
  Clock::time_point started{}, connected{};
  bool proven = false;  // a network map arrived: only proven connections get one
  bool failed = false;
  std::function<void()> on_signal;

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, std::size_t) {
      if (e) return self->fail();
      const auto data = self->buffer_.cdata();
      self->handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }
  void handle(std::string_view text) {
    // Recognised by their start: maps are large and frequent.
    if (text.starts_with(R"({"type":"ping")")) return send(R"({"type":"pong"})");
    if (text.starts_with(R"({"type":"network-map")")) {
      proven = true;
      return;
    }
    if (text.starts_with(R"({"type":"signal")")) {
      if (on_signal) on_signal();
      return;
    }
    constexpr std::string_view kChallenge = R"({"type":"challenge","nonce":")";
    if (!text.starts_with(kChallenge)) return;
    const std::string_view nonce = text.substr(kChallenge.size(), 64);
    unsigned char bytes[32];
    sodium_hex2bin(bytes, sizeof bytes, nonce.data(), nonce.size(), nullptr, nullptr, nullptr);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, bytes, sizeof bytes, sk_);
    send(R"({"type":"challenge-response","signature":")" + hex(sig, sizeof sig) + "\"}");
  }
  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code e, std::size_t) {
                      if (e) return self->fail();
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->write();
                    });
  }
  void fail() { failed = true; }

  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;
};

struct Server {
  pid_t pid = -1;
  tcp::endpoint endpoint;
};

Server start_server(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      TESSARYN_DISCOVERY_PATH, "--port", "0", "--max-connections-per-address", "1000000",
      "--max-peers",           "1000000"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto spawned = tessaryn::bench::spawn_until(args, "listening on ");
  const auto colon = spawned.line.rfind(':');
  if (colon == std::string::npos) return {spawned.pid, {}};
  return {spawned.pid, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(std::stoi(spawned.line.substr(colon + 1))))};
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

class Run {
 public:
  Run(asio::io_context& io, std::vector<Server> servers, Clock::time_point deadline)
      : io_(io), work_(asio::make_work_guard(io)), servers_(std::move(servers)), deadline_(deadline) {}

  // Runs the loop until the predicate holds, at most `limit` (and never past the budget).
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::min(Clock::now() + limit, deadline_);
    while (!done()) {
      if (Clock::now() >= end) return false;
      io_.run_one_for(2ms);
    }
    return true;
  }

  // Opens `count` connections at once, spread over the servers; returns the seconds until all were proven.
  double add(std::size_t count) {
    const auto start = Clock::now();
    const std::size_t first = peers.size();
    for (std::size_t i = 0; i < count; ++i) {
      auto peer = std::make_shared<LoadPeer>(io_, static_cast<int>((first + i) % servers_.size()));
      peer->start(servers_[static_cast<std::size_t>(peer->server)].endpoint);
      peers.push_back(peer);
    }
    until(
        [&] {
          return std::all_of(peers.begin() + static_cast<long>(first), peers.end(),
                             [](auto& p) { return p->proven || p->failed; });
        },
        120s);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  std::size_t proven() const {
    return static_cast<std::size_t>(
        std::count_if(peers.begin(), peers.end(), [](auto& p) { return p->proven; }));
  }

  // Relays `count` signals one at a time between random pairs (on different
  // servers when there are several); latencies in ms and server CPU s per signal.
  std::pair<std::vector<double>, double> relay(int count) {
    std::vector<double> latencies;
    double cpu_before = 0;
    for (auto& s : servers_) cpu_before += tessaryn::bench::usage(s.pid).first;
    const std::string payload = R"(,"payload":{"type":"offer","sdp":")" + std::string(1500, 's') + "\"}}";
    for (int i = 0; i < count && Clock::now() < deadline_; ++i) {
      auto& from = *peers[randombytes_uniform(static_cast<uint32_t>(peers.size()))];
      auto& to = *peers[randombytes_uniform(static_cast<uint32_t>(peers.size()))];
      if (&from == &to || (servers_.size() > 1 && from.server == to.server) || !from.proven || !to.proven)
        continue;
      bool arrived = false;
      to.on_signal = [&] { arrived = true; };
      const auto sent = Clock::now();
      from.send(R"({"type":"signal","targetPeerId":")" + to.peer_id + "\"" + payload);
      if (until([&] { return arrived; }, 5s))
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      to.on_signal = nullptr;
    }
    double cpu_after = 0;
    for (auto& s : servers_) cpu_after += tessaryn::bench::usage(s.pid).first;
    return {latencies,
            latencies.empty() ? 0 : (cpu_after - cpu_before) / static_cast<double>(latencies.size())};
  }

  void print_usage() const {
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      auto [cpu, rss] = tessaryn::bench::usage(servers_[i].pid);
      std::printf("  server %zu: cpu %.2f s, rss %.1f MiB\n", i + 1, cpu, rss);
    }
  }

  std::vector<std::shared_ptr<LoadPeer>> peers;

 private:
  asio::io_context& io_;
  // Without pending work the context would stop and later runs would return at once.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<Server> servers_;
  Clock::time_point deadline_;
};

void report_relay(const char* label, const std::pair<std::vector<double>, double>& relay) {
  std::printf("  relay %s: %zu signals, p50 %.3f ms, p99 %.3f ms, server cpu %.1f us/signal\n", label,
              relay.first.size(), percentile(relay.first, 0.5), percentile(relay.first, 0.99),
              relay.second * 1e6);
}

// Registers `total` peers in bursts of 1 000 and prints the rate.
void register_all(Run& run, std::size_t total) {
  const auto start = Clock::now();
  while (run.peers.size() < total) run.add(std::min<std::size_t>(1000, total - run.peers.size()));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto failed = std::count_if(run.peers.begin(), run.peers.end(), [](auto& p) { return p->failed; });
  std::printf("  registered %zu of %zu in %.2f s: %.0f peers/s (%ld connections failed)\n", run.proven(),
              total, seconds, static_cast<double>(run.proven()) / seconds, failed);
}

std::string redis_memory(int port) {
  const std::string command = "redis-cli -p " + std::to_string(port) + " info memory";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "?";
  char line[256];
  std::string used = "?";
  while (fgets(line, sizeof line, pipe))
    if (std::string_view(line).starts_with("used_memory_human:")) used = std::string(line + 18);
  pclose(pipe);
  while (!used.empty() && (used.back() == '\n' || used.back() == '\r')) used.pop_back();
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = argc > 1 ? std::stoul(argv[1]) : 5000;
  const auto deadline = Clock::now() + std::chrono::seconds(argc > 2 ? std::stol(argv[2]) : 300);
  if (sodium_init() < 0) return 1;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;  // the servers inherit it too
  setrlimit(RLIMIT_NOFILE, &files);
  std::printf("federation_load: %zu peers, file limit %llu\n", total,
              static_cast<unsigned long long>(files.rlim_cur));

  {
    std::printf("one server\n");
    asio::io_context io;
    Server server = start_server({});
    Run run(io, {server}, deadline);
    run.add(100);
    run.until([] { return false; }, 2s);  // let the maps of the registrations go out
    const auto at_100 = run.relay(3000);
    report_relay("at 100 clients", at_100);
    register_all(run, total);
    run.until([] { return false; }, 2s);  // let the last maps go out
    const auto at_total = run.relay(3000);
    report_relay(("at " + std::to_string(run.proven()) + " clients").c_str(), at_total);
    if (at_100.second > 0)
      std::printf("  relay cpu per signal, %zu clients / 100 clients: %.2f (goal <= 1.5)\n", run.proven(),
                  at_total.second / at_100.second);
    run.print_usage();
    // A burst of 1 000 connections: a dropped SYN would cost a retransmission of 1 s or more.
    const std::size_t before = run.peers.size();
    run.add(1000);
    std::vector<double> connects;
    for (std::size_t i = before; i < run.peers.size(); ++i)
      if (run.peers[i]->connected != Clock::time_point{})
        connects.push_back(
            std::chrono::duration<double, std::milli>(run.peers[i]->connected - run.peers[i]->started)
                .count());
    std::printf("  burst of 1000 connections: %zu connected, slowest %.1f ms, %ld took 1 s or more\n",
                connects.size(), connects.empty() ? 0.0 : *std::max_element(connects.begin(), connects.end()),
                std::count_if(connects.begin(), connects.end(), [](double ms) { return ms >= 1000; }));
    run.peers.clear();
    io.run_for(200ms);
    tessaryn::bench::stop(server.pid);
  }
  if (Clock::now() >= deadline) return 0;
  {
    std::printf("three servers federated through Redis\n");
    char dir_template[] = "/tmp/federation-load-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    // A free port: bind to 0, read it, let it go.
    asio::io_context probe;
    tcp::acceptor acceptor(probe, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int redis_port = acceptor.local_endpoint().port();
    acceptor.close();
    auto redis = tessaryn::bench::spawn_until(
        {"/usr/bin/redis-server", "--port", std::to_string(redis_port), "--bind", "127.0.0.1", "--dir", dir,
         "--save", "", "--appendonly", "no", "--logfile", "", "--daemonize", "no"},
        "Ready to accept connections");
    if (redis.line.empty()) {
      std::printf("  redis-server did not start\n");
      tessaryn::bench::stop(redis.pid);
      return 1;
    }
    const std::string url = "redis://127.0.0.1:" + std::to_string(redis_port);
    std::vector<Server> servers;
    for (int i = 0; i < 3; ++i) servers.push_back(start_server({"--redis", url}));
    asio::io_context io;
    Run run(io, servers, deadline);
    run.until([] { return false; }, 1s);  // let them join
    register_all(run, total);
    run.until([] { return false; }, 3s);  // let every server read the others' peers
    report_relay("across servers", run.relay(3000));
    run.print_usage();
    std::printf("  redis used memory: %s\n", redis_memory(redis_port).c_str());
    run.peers.clear();
    io.run_for(200ms);
    for (auto& s : servers) tessaryn::bench::stop(s.pid);
    tessaryn::bench::stop(redis.pid);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
