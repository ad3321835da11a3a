// Starting tessaryn-discovery for tests; see discovery_server_process.hpp.
#include "tests/support/discovery_server_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

namespace tessaryn::test {
namespace {

// The server runs as a child process whose life is tied to the object: construction blocks until
// the first output line announces the URL, and destruction sends SIGTERM and expects exit status
// 0. An empty url_ marks a server that never started or was crashed on purpose, and the destructor
// then skips its check.
std::vector<std::string> with_loopback(const std::vector<std::string>& extra) {
  std::vector<std::string> args{"--port", "0", "--bind", "127.0.0.1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

DiscoveryServerProcess::DiscoveryServerProcess(const std::vector<std::string>& extra_args)
    : child(discovery_path(), with_loopback(extra_args), {}) {
  const std::string prefix = "listening on ";
  auto line = child.readLine(std::chrono::seconds(20));
  if (!line || !line->starts_with(prefix)) {
    ADD_FAILURE() << "tessaryn-discovery did not start: " << line.value_or("(no output)") << "\n"
                  << child.stderrText();
    return;
  }
  url_ = line->substr(prefix.size());
}

DiscoveryServerProcess::~DiscoveryServerProcess() {
  if (url_.empty()) return;
  kill(child.pid(), SIGTERM);
  // A clean exit also means no sanitizer report.
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0) << child.stderrText();
}

void DiscoveryServerProcess::crash() {
  kill(child.pid(), SIGKILL);
  child.wait(std::chrono::seconds(10));
  // Clearing the URL keeps the destructor from signalling a killed process and expecting a clean
  // exit.
  url_.clear();
}

}  // namespace tessaryn::test
