// Starting coturn and asking it for an allocation; see coturn_process.hpp.
#include "tests/support/coturn_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/redis_server_process.hpp"

namespace tessaryn::test {
namespace {

constexpr const char* kTurnServer = "/usr/bin/turnserver";
constexpr const char* kTurnClient = "/usr/bin/turnutils_uclient";

}  // namespace

// Both programs are needed, as allocate() runs the client.
bool CoturnProcess::available() {
  return std::filesystem::exists(kTurnServer) && std::filesystem::exists(kTurnClient);
}

CoturnProcess::CoturnProcess(std::string secret, std::string address)
    : address_(std::move(address)), port_(free_loopback_port()) {
  // Relay ports from a range derived from the listening port, so parallel tests rarely meet.
  const int min_port = 40000 + (port_ % 200) * 100;
  // Port 45678 gives 78 and so relay ports 47800 to 47899. The highest range is 59900 to 59999,
  // within the valid ports; two servers share a range when their ports are equal modulo 200.
  child_ = std::make_unique<ChildProcess>(
      kTurnServer,
      std::vector<std::string>{
          "-n", "--listening-ip=" + address_, "--relay-ip=" + address_,
          "--listening-port=" + std::to_string(port_), "--use-auth-secret", "--static-auth-secret=" + secret,
          "--realm=tessaryn", "--no-cli", "--no-tls", "--no-dtls", "--allow-loopback-peers", "--simple-log",
          "--log-file=" + (dir_ / "turn.log").string(), "--pidfile=" + (dir_ / "turnserver.pid").string(),
          "--min-port=" + std::to_string(min_port), "--max-port=" + std::to_string(min_port + 99)},
      EnvChanges{});
  // Its log is a file: a pipe nobody drains would stall it.
  for (int i = 0; i < 100; ++i) {
    // Opened anew on each pass, as the file may not exist yet; the text is then empty and the loop
    // goes on.
    std::ifstream log(dir_ / "turn.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    // This log text is taken as the sign that the server is up. A hundred tries 100 ms apart give
    // it about ten seconds, after which the test is marked failed but the object still exists.
    if (text.find("Total General servers") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "turnserver did not start: " << child_->stderrText();
}

// Runs before the members are destroyed, so the server gets up to ten seconds to stop while its
// log and PID file still have their folder.
CoturnProcess::~CoturnProcess() {
  kill(child_->pid(), SIGTERM);
  child_->wait(std::chrono::seconds(10));
}

// One client sends one message; its exit status is the verdict, so running past the 30 seconds
// must not be read as a refusal by the server.
bool CoturnProcess::allocate(const std::string& username, const std::string& credential) const {
  auto run = run_to_end(
      kTurnClient,
      {"-y", "-n", "1", "-m", "1", "-u", username, "-w", credential, "-p", std::to_string(port_), address_},
      {}, std::chrono::seconds(30));
  return run.status == 0;
}

}  // namespace tessaryn::test
