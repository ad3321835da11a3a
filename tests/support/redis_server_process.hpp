// A real redis-server for tests: its own temporary directory, a free port on
// 127.0.0.1, nothing saved to disk; stopped by PID, and restartable on the
// same port to test what survives an outage.
#pragma once

#include <memory>
#include <string>

#include "tests/support/process.hpp"

namespace tessaryn::test {

class RedisServerProcess {
 public:
  RedisServerProcess();
  ~RedisServerProcess();
  RedisServerProcess(const RedisServerProcess&) = delete;
  RedisServerProcess& operator=(const RedisServerProcess&) = delete;

  // False (with the reason) when redis-server is not installed.
  static bool available();
  bool running() const { return child_ != nullptr; }
  // redis://127.0.0.1:PORT
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void stop();   // SIGTERM by PID, waits for the exit
  void start();  // again on the same port; ready when it returns

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

}  // namespace tessaryn::test
