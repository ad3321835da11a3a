// Call benchmark: two headless engines on synthetic media devices and a
// discovery server on loopback, driven through their bridges. Prints the
// set-up time of an audio call (from the offer to the first remote audio
// the caller decodes, and to the callee's), the CPU one active video call
// costs each engine (process CPU time over a fixed window, against the same
// window on the idle link in the same run), and chat message latency (send
// to the receiver's "messages" event) during a video call against the idle
// link. Prints figures only; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_network.hpp"
#include "tools/bench/bench_process.hpp"

using namespace std::chrono;
using tessaryn::Json;
using tessaryn::test::EngineNetwork;
using tessaryn::test::EngineOptions;
using tessaryn::test::EngineProcess;

namespace {

constexpr int kSetUps = 5;
constexpr auto kCpuWindow = seconds(10);
constexpr int kMessages = 200;
constexpr auto kPollPause = milliseconds(5);
constexpr auto kLimit = seconds(60);

double cpu_seconds(pid_t pid) { return tessaryn::bench::usage(pid).first; }

double ms_since(steady_clock::time_point start) {
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

Json result_of(EngineProcess& engine, const std::string& call, const Json& args = Json::object()) {
  auto answer = engine.bridge().request(call, args);
  return answer && (*answer)["ok"] == true ? (*answer)["result"] : Json();
}

// Reads `call` every few milliseconds until `done` holds; false after the limit.
bool wait_until(EngineProcess& engine, const std::string& call, const Json& args,
                const std::function<bool(const Json&)>& done) {
  const auto deadline = steady_clock::now() + kLimit;
  while (steady_clock::now() < deadline) {
    if (done(result_of(engine, call, args))) return true;
    std::this_thread::sleep_for(kPollPause);
  }
  return false;
}

bool call_in(EngineProcess& engine, const char* state) {
  return wait_until(engine, "session.state", Json::object(), [state](const Json& s) {
    if (!s.is_object()) return false;  // the bridge did not answer in time
    return state ? s["activeCall"].is_object() && s["activeCall"]["state"] == state
                 : s["activeCall"].is_null();
  });
}

bool hears(EngineProcess& engine, EngineProcess& peer) {
  return wait_until(engine, "call.stats", {{"peerId", peer.peerId()}},
                    [](const Json& s) { return s.is_object() && s["remoteAudioLevel"].is_number(); });
}

// alice calls, bob accepts the moment it rings; both active afterwards.
bool place_call(EngineProcess& alice, EngineProcess& bob, const char* mediaType) {
  result_of(alice, "call.start", {{"peerId", bob.peerId()}, {"mediaType", mediaType}});
  if (!call_in(bob, "ringing")) return false;
  result_of(bob, "call.accept", {{"peerId", alice.peerId()}});
  return call_in(alice, "active") && call_in(bob, "active");
}

bool end_call(EngineProcess& alice, EngineProcess& bob) {
  result_of(alice, "call.end");
  return call_in(alice, nullptr) && call_in(bob, nullptr);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The first remote audio buffer of a call is the first rise of the link's
// received-audio counter (counted where the decoder takes the packets) past
// what earlier calls on the same link left.
struct SetUp {
  double ringMs = 0;         // offer until the callee rings
  double callerHearsMs = 0;  // offer until the caller decodes the callee's audio
  double calleeHearsMs = 0;  // offer until the callee decodes the caller's audio
};

bool received_more(EngineProcess& engine, EngineProcess& peer, std::uint64_t than) {
  return wait_until(engine, "call.stats", {{"peerId", peer.peerId()}}, [than](const Json& s) {
    return s.is_object() && s["audioPacketsReceived"].get<std::uint64_t>() > than;
  });
}

std::uint64_t received(EngineProcess& engine, EngineProcess& peer) {
  const Json s = result_of(engine, "call.stats", {{"peerId", peer.peerId()}});
  return s.is_object() ? s["audioPacketsReceived"].get<std::uint64_t>() : 0;
}

std::optional<SetUp> time_set_up(EngineProcess& alice, EngineProcess& bob) {
  const std::uint64_t aliceHad = received(alice, bob), bobHad = received(bob, alice);
  SetUp out;
  const auto start = steady_clock::now();
  result_of(alice, "call.start", {{"peerId", bob.peerId()}, {"mediaType", "audio"}});
  if (!call_in(bob, "ringing")) return std::nullopt;
  out.ringMs = ms_since(start);
  result_of(bob, "call.accept", {{"peerId", alice.peerId()}});
  if (!received_more(alice, bob, aliceHad)) return std::nullopt;
  out.callerHearsMs = ms_since(start);
  if (!received_more(bob, alice, bobHad)) return std::nullopt;
  out.calleeHearsMs = ms_since(start);
  return out;
}

// CPU seconds per second of both engines over the window, as it runs now.
std::pair<double, double> cpu_load(EngineProcess& alice, EngineProcess& bob) {
  const double a0 = cpu_seconds(alice.pid()), b0 = cpu_seconds(bob.pid());
  std::this_thread::sleep_for(kCpuWindow);
  const double window = duration<double>(kCpuWindow).count();
  return {(cpu_seconds(alice.pid()) - a0) / window, (cpu_seconds(bob.pid()) - b0) / window};
}

// Sends one message at a time and times it until bob's bridge announces it.
std::vector<double> chat_latencies(EngineProcess& alice, EngineProcess& bob, const std::string& tag) {
  std::vector<double> out;
  for (int i = 0; i < kMessages; ++i) {
    bob.bridge().clearEvents();
    const auto start = steady_clock::now();
    alice.bridge().post("session.sendChatMessage",
                        {{"peerId", bob.peerId()}, {"text", tag + " " + std::to_string(i)}});
    auto seen = bob.bridge().waitEvent(
        "messages",
        [&](const Json& data) {
          const Json& peers = data["peerIds"];
          return data["all"] == true ||
                 std::find(peers.begin(), peers.end(), Json(alice.peerId())) != peers.end();
        },
        kLimit);
    if (!seen) break;
    out.push_back(ms_since(start));
  }
  alice.bridge().clearEvents();
  return out;
}

void print_latencies(const char* label, const std::vector<double>& ms) {
  std::printf("  %-22s %3zu messages: p50 %6.1f ms   p99 %6.1f ms   max %6.1f ms\n", label, ms.size(),
              percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
}

}  // namespace

int main() {
  EngineNetwork net;
  auto synthetic = [](const char* name) {
    EngineOptions options(name);
    options.env["TESSARYN_MEDIA_DEVICES"] = "synthetic";
    return options;
  };
  EngineProcess& alice = net.add(synthetic("alice"));
  EngineProcess& bob = net.add(synthetic("bob"));
  if (!alice.started() || !bob.started() || !EngineNetwork::befriend(alice, bob)) {
    std::fprintf(stderr, "the engines did not link\n");
    return 1;
  }

  std::printf(
      "audio call set-up, %d calls (offer = call.start on the caller; the callee accepts as it rings):\n",
      kSetUps);
  std::vector<double> ring, callerHears, calleeHears;
  for (int i = 0; i < kSetUps; ++i) {
    auto timed = time_set_up(alice, bob);
    if (!timed || !end_call(alice, bob)) {
      std::fprintf(stderr, "call %d did not set up\n", i + 1);
      return 1;
    }
    ring.push_back(timed->ringMs);
    callerHears.push_back(timed->callerHearsMs);
    calleeHears.push_back(timed->calleeHearsMs);
  }
  std::printf("  offer -> callee rings             median %7.1f ms   max %7.1f ms\n", percentile(ring, 0.5),
              percentile(ring, 1.0));
  std::printf("  offer -> caller's first remote audio median %5.1f ms   max %7.1f ms\n",
              percentile(callerHears, 0.5), percentile(callerHears, 1.0));
  std::printf("  offer -> callee's first remote audio median %5.1f ms   max %7.1f ms\n",
              percentile(calleeHears, 0.5), percentile(calleeHears, 1.0));

  const auto [idleA, idleB] = cpu_load(alice, bob);
  const auto idleChat = chat_latencies(alice, bob, "idle");
  if (!place_call(alice, bob, "video") || !hears(alice, bob) || !hears(bob, alice)) {
    std::fprintf(stderr, "the video call did not start\n");
    return 1;
  }
  const auto [callA, callB] = cpu_load(alice, bob);
  const auto callChat = chat_latencies(alice, bob, "in call");
  const Json stats = result_of(alice, "call.stats", {{"peerId", bob.peerId()}});
  const Json bobStats = result_of(bob, "call.stats", {{"peerId", alice.peerId()}});
  end_call(alice, bob);

  std::printf("CPU per engine (CPU seconds per second over %lld s; 1.0 = one core):\n",
              static_cast<long long>(kCpuWindow.count()));
  std::printf("  idle link               alice %.3f   bob %.3f\n", idleA, idleB);
  std::printf("  one active video call   alice %.3f   bob %.3f\n", callA, callB);
  std::printf("  the call costs          alice %.3f   bob %.3f  (%.1fx and %.1fx the idle link)\n",
              callA - idleA, callB - idleB, callA / std::max(idleA, 1e-3), callB / std::max(idleB, 1e-3));
  std::printf("  alice's counters at the end: %s\n", stats.dump().c_str());
  std::printf("  bob's counters at the end:   %s\n", bobStats.dump().c_str());
  std::printf("chat latency, send to the receiver's messages event, one message at a time:\n");
  print_latencies("idle link", idleChat);
  print_latencies("during a video call", callChat);
  if (!idleChat.empty() && !callChat.empty())
    std::printf("  p99 during the call is %.2fx the idle link's\n",
                percentile(callChat, 0.99) / std::max(percentile(idleChat, 0.99), 1e-3));
  return 0;
}
