// A real tessaryn-discovery for tests: started on 127.0.0.1 with a free port,
// ready once it announced its URL, stopped by PID when the object goes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace tessaryn::test {

class DiscoveryServerProcess {
 public:
  explicit DiscoveryServerProcess(const std::vector<std::string>& extra_args = {});
  ~DiscoveryServerProcess();  // SIGTERM by PID; expects a clean exit
  DiscoveryServerProcess(const DiscoveryServerProcess&) = delete;
  DiscoveryServerProcess& operator=(const DiscoveryServerProcess&) = delete;

  // ws://127.0.0.1:PORT, empty when the server did not start.
  const std::string& url() const { return url_; }
  // Kills the server with SIGKILL, as a crash would, and waits for it.
  void crash();
  // The same address for HTTP (GET /health).
  std::string httpUrl() const { return "http" + url_.substr(2); }
  ChildProcess child;

 private:
  std::string url_;
};

}  // namespace tessaryn::test
