// Identity and envelope costs: one Argon2id derivation, an unlock through the
// registry, 10 000 direct-message round trips of a 200-byte text through the
// registry against the bare sealed box, and the peak memory of an unlock.
// Run: build/tools/bench/identity_bench
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/registry.hpp"
#include "core/app/startup.hpp"
#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/sealed_box.hpp"

using namespace tessaryn;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when unreadable.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Starts a new peak-RSS window (Linux: "5" to clear_refs resets VmHWM).
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

Json must(const CommandRegistry& registry, Core& core, const std::string& name, const Json& args) {
  auto result = registry.call(core, name, args);
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), result.error().c_str());
    std::exit(1);
  }
  return std::move(result).value();
}

std::unique_ptr<Core> start_or_exit() {
  auto core = start_core_or_report();
  if (!core) std::exit(1);
  return core;
}

const Json kSetup = {{"username", "bench"}, {"password", "correct horse"}, {"displayName", "Bench"}};
const Json kUnlock = {{"password", "correct horse"}};

// Runs in a fresh copy of this program: the resident size after start-up and
// the peak resident size while one unlock runs.
int measure_unlock_memory() {
  auto core = start_or_exit();
  const auto registry = make_command_registry();
  const long resident = status_kib("VmRSS");
  if (!reset_peak_rss()) std::printf("(peak could not be reset; it includes start-up)\n");
  must(registry, *core, "unlock_identity", kUnlock);
  const long peak = status_kib("VmHWM");
  std::printf("unlock peak memory: %.1f MiB resident before, %.1f MiB peak during unlock (+%.1f MiB)\n",
              resident / 1024.0, peak / 1024.0, (peak - resident) / 1024.0);
  return 0;
}

void run_memory_child() {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "identity_bench", "--unlock-memory", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--unlock-memory") return measure_unlock_memory();
  char dir_template[] = "/tmp/identity-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::filesystem::path dir = dir_template;
  setenv("TESSARYN_DATA_DIR", dir.c_str(), 1);
  setenv("TESSARYN_EXTENSIONS_DIR", (dir / "no-extensions").c_str(), 1);

  auto core = start_or_exit();
  const auto registry = make_command_registry();
  must(registry, *core, "setup_identity", kSetup);

  // Argon2id alone, then the whole unlock command built on it.
  constexpr int kDerivations = 5;
  double best_derive = 1e9, best_unlock = 1e9;
  for (int i = 0; i < kDerivations; ++i) {
    auto start = Clock::now();
    auto key = crypto::argon2id("correct horse", crypto::bytes_of("tessaryn:bench"));
    best_derive = std::min(best_derive, ms_since(start));
    start = Clock::now();
    must(registry, *core, "unlock_identity", kUnlock);
    best_unlock = std::min(best_unlock, ms_since(start));
  }
  std::printf("argon2id derivation (19456 KiB, 2 passes): %.1f ms (best of %d)\n", best_derive, kDerivations);
  std::printf("unlock_identity through the registry: %.1f ms (%.2fx one derivation)\n", best_unlock,
              best_unlock / best_derive);

  // Round trips with a second identity's public values.
  crypto::Seed32 other_seed;
  crypto::random_fill(other_seed.span());
  const Identity other = Identity::from_seed(other_seed);
  const std::string text(200, 'm');
  const Json seal_args = {{"remoteX25519PublicHex", crypto::to_hex(other.agreement_public_key())},
                          {"remotePeerId", other.peer_id()},
                          {"plaintext", text}};
  Json open_args = seal_args;
  open_args.erase("plaintext");
  constexpr int kRoundTrips = 10000;
  auto start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    open_args["ciphertextHex"] = must(registry, *core, "encrypt_for_peer", seal_args);
    if (must(registry, *core, "decrypt_from_peer", open_args) != text) return 1;
  }
  const double registry_ms = ms_since(start);

  // Baseline: the sealed box alone under a fixed key, no registry, hex or key derivation.
  crypto::Key32 key;
  crypto::random_fill(key.span());
  start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    auto box = crypto::seal(key, crypto::bytes_of(text));
    if (crypto::open(key, *box)->size() != text.size()) return 1;
  }
  const double bare_ms = ms_since(start);
  std::printf("%d encrypt_for_peer + decrypt_from_peer round trips (200 bytes): %.1f ms, %.1f us each\n",
              kRoundTrips, registry_ms, registry_ms * 1000 / kRoundTrips);
  std::printf("bare sealed box seal + open baseline: %.1f ms, %.1f us each (registry path %.1fx)\n", bare_ms,
              bare_ms * 1000 / kRoundTrips, registry_ms / bare_ms);

  core.reset();
  run_memory_child();
  std::filesystem::remove_all(dir);
  return 0;
}
