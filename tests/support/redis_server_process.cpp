// Starting and stopping redis-server for tests; see redis_server_process.hpp.
#include "tests/support/redis_server_process.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace tessaryn::test {
namespace {

// Runs redis-server as a child process and treats it as started only once its ready line shows up
// on stdout. The port is chosen once, at construction, so stop() followed by start() brings the
// server back at the same url(). A null child_ means not running, both after a stop and after a
// failed start.
constexpr const char* kRedisServer = "/usr/bin/redis-server";

}  // namespace

// Port 0 asks the kernel for an unused port and getsockname reads which one it gave. Returns 0
// when either call fails.
int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool RedisServerProcess::available() { return std::filesystem::exists(kRedisServer); }

RedisServerProcess::RedisServerProcess() : port_(free_loopback_port()) { start(); }

RedisServerProcess::~RedisServerProcess() { stop(); }

void RedisServerProcess::start() {
  child_ = std::make_unique<ChildProcess>(
      kRedisServer,
      std::vector<std::string>{"--port", std::to_string(port_), "--bind", "127.0.0.1", "--dir",
                               dir_.path().string(), "--save", "", "--appendonly", "no", "--logfile", "",
                               "--daemonize", "no"},
      EnvChanges{});
  for (int i = 0; i < 200; ++i) {
    auto line = child_->readLine(std::chrono::seconds(10));
    if (!line) break;
    if (line->find("Ready to accept connections") != std::string::npos) return;
  }
  ADD_FAILURE() << "redis-server did not start: " << child_->stderrText();
  // ADD_FAILURE does not end the test, so the child is cleared here and running() answers false.
  stop();
}

// Does nothing without a child, so the destructor may follow an explicit stop().
void RedisServerProcess::stop() {
  if (!child_) return;
  kill(child_->pid(), SIGTERM);
  child_->wait(std::chrono::seconds(10));
  child_.reset();
}

}  // namespace tessaryn::test
