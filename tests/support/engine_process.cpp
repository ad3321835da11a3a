// Headless engines for tests; see engine_process.hpp.
#include "tests/support/engine_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

namespace tessaryn::test {
namespace {

// Deriving an identity takes a second or more when several engines start at once.
constexpr auto kStartLimit = std::chrono::seconds(120);
const std::regex kAddressLine(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))");

}  // namespace

EngineProcess::EngineProcess(EngineOptions options) : options_(std::move(options)) {
  std::ofstream(dir_ / "password") << options_.password << '\n';
  // Loopback only: the location lookup goes to a closed port.
  Json preferences{{"tessaryn:geo-service-url", "http://127.0.0.1:9"}};
  for (const auto& [key, value] : options_.preferences) preferences[key] = value;
  std::filesystem::create_directories(dataDir());
  std::ofstream(dataDir() / "preferences.json") << preferences.dump();
  start();
}

EngineProcess::~EngineProcess() { stop(); }

bool EngineProcess::start() {
  if (child_) return started();
  std::vector<std::string> args{"--headless",      "--port",     "0", "--username", options_.username,
                                "--password-file", (dir_ / "password").string()};
  if (!options_.displayName.empty()) args.insert(args.end(), {"--display-name", options_.displayName});
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  EnvChanges env = core_env(dataDir());
  env["TESSARYN_EXTENSIONS_DIR"] = std::nullopt;  // the build tree's change-tracking extension, as shipped
  env["TESSARYN_DISCOVERY_URL"] = options_.discoveryUrl.empty() ? "ws://127.0.0.1:9" : options_.discoveryUrl;
  for (const auto& [key, value] : options_.env) env[key] = value;
  child_ = std::make_unique<ChildProcess>(TESSARYN_APP_PATH, args, env);

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::smatch address;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = left.count() > 0 ? child_->read_line(left) : std::nullopt;
    if (!line) {
      ADD_FAILURE() << options_.username << ": no bridge address; log:\n" << child_->stderr_text();
      return false;
    }
    // The match points into the line, so it is read before the line goes away.
    if (std::regex_search(*line, address, kAddressLine)) {
      bridge_url_ = "ws://127.0.0.1:" + address[1].str() + "/bridge?token=" + address[2].str();
      break;
    }
  }
  bridge_ = std::make_unique<BridgeClient>(bridge_url_);
  if (!bridge_->connected()) {
    ADD_FAILURE() << options_.username << ": cannot reach the bridge at " << bridge_url_;
    bridge_.reset();
    return false;
  }
  if (peer_id_.empty()) peer_id_ = bridge_->ok("get_identity_info").value("public_key", "");
  return true;
}

int EngineProcess::stop() {
  if (!child_) return -1;
  bridge_.reset();
  ::kill(child_->pid(), SIGTERM);
  const int status = child_->wait(std::chrono::seconds(30));
  release();
  return status;
}

void EngineProcess::kill() {
  if (!child_) return;
  bridge_.reset();
  ::kill(child_->pid(), SIGKILL);
  child_->wait(std::chrono::seconds(30));
  release();
}

void EngineProcess::release() {
  bridge_.reset();
  if (child_) past_log_ += child_->stderr_text();
  child_.reset();
}

std::string EngineProcess::log() const { return past_log_ + (child_ ? child_->stderr_text() : ""); }

}  // namespace tessaryn::test
