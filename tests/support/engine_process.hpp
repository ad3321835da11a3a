// A real `tessaryn --headless` engine for tests: its own data directory and
// password file, signed in at start with --username/--password-file (unless
// the page is to sign in), reached over its UI bridge, with a desktop
// directory of its own (where received files land) under its temporary folder. It can be stopped (SIGTERM),
// killed (SIGKILL) and started again on the same data, always by its PID.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bridge_client.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {

struct EngineOptions {
  explicit EngineOptions(std::string name) : username(std::move(name)) {}
  std::string username;
  std::string password = "engine password 1";
  std::string displayName;   // empty: the username
  std::string discoveryUrl;  // empty: a closed loopback port
  std::vector<std::string> extraArgs;
  std::filesystem::path dataDir;  // empty: a folder of the engine's own
  bool signIn = true;             // false: started locked, or with no identity, for the page to sign in
  // Written to preferences.json before the first start ("tessaryn:" keys).
  std::map<std::string, std::string> preferences;
  EnvChanges env;  // applied last
};

class EngineProcess {
 public:
  // Starts the engine; check started() (a failure is recorded in the test).
  explicit EngineProcess(EngineOptions options);
  ~EngineProcess();  // stops the engine if it runs
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool start();
  // SIGTERM by PID and a bounded wait; answers the exit status (-1 on a signal or timeout).
  int stop();
  // SIGKILL by PID: no exit step, as in a crash or power loss.
  void kill();
  bool restart() {
    stop();
    return start();
  }

  bool started() const { return bridge_ != nullptr; }
  BridgeClient& bridge() { return *bridge_; }
  // The bridge's WebSocket address with this run's token, for more clients.
  const std::string& bridgeUrl() const { return bridge_url_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // The unlocked identity's peer ID, read once after the first start signed in.
  const std::string& peerId() const { return peer_id_; }
  const EngineOptions& options() const { return options_; }
  std::filesystem::path dataDir() const {
    return options_.dataDir.empty() ? dir_ / "data" : options_.dataDir;
  }
  std::filesystem::path database() const { return dataDir() / "tessaryn.db"; }
  std::filesystem::path desktopDir() const { return dir_ / "desktop"; }
  // Everything the engine logged, over all its runs.
  std::string log() const;

 private:
  void release();  // keeps the log, forgets the process and its bridge

  EngineOptions options_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<BridgeClient> bridge_;
  std::string bridge_url_;
  std::string peer_id_;
  std::string past_log_;
};

}  // namespace tessaryn::test
