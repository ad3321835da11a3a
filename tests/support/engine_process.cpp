// Headless engines for tests; see engine_process.hpp.
#include "tests/support/engine_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace tessaryn::test {
namespace {

// Deriving an identity takes a second or more when several engines start at once.
constexpr auto kStartLimit = std::chrono::seconds(120);

// The bridge endpoint named by the address line "…http://127.0.0.1:PORT/#token=TOKEN…".
// (No <regex>: GCC 12 reports uninitialised reads inside it under the sanitizers.)
std::optional<std::string> bridge_url_in(const std::string& line) {
  const std::string host = "http://127.0.0.1:", marker = "/#token=";
  const auto at = line.find(host);
  if (at == std::string::npos) return std::nullopt;
  const auto port_at = at + host.size();
  const auto token_mark = line.find(marker, port_at);
  // Equal positions mean that nothing stands between the colon and the marker, so the port is
  // empty.
  if (token_mark == std::string::npos || token_mark == port_at) return std::nullopt;
  const std::string port = line.substr(port_at, token_mark - port_at);
  // At most 64 characters are taken, so text after the token is ignored, while a shorter token
  // fails the size check below.
  const std::string token = line.substr(token_mark + marker.size(), 64);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
  if (!std::all_of(port.begin(), port.end(), is_digit) || token.size() != 64 ||
      !std::all_of(token.begin(), token.end(), is_hex))
    return std::nullopt;
  return "ws://127.0.0.1:" + port + "/bridge?token=" + token;
}

}  // namespace

// All files are written before start(), because the engine is to find them at its first launch.
// Each temporary stream closes at the end of its statement, so the content is flushed by then.
EngineProcess::EngineProcess(EngineOptions options) : options_(std::move(options)) {
  std::ofstream(dir_ / "password") << options_.password << '\n';
  // Loopback only: the location lookup goes to a closed port.
  Json preferences{{"tessaryn:geo-service-url", "http://127.0.0.1:9"}};
  // The caller's entries come second and can replace the closed-port default above.
  for (const auto& [key, value] : options_.preferences) preferences[key] = value;
  std::filesystem::create_directories(dataDir());
  std::ofstream(dataDir() / "preferences.json") << preferences.dump();
  // The XDG user-dirs file names the desktop; HOME stays, so caches stay warm.
  std::filesystem::create_directories(desktopDir());
  std::filesystem::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"" << desktopDir().string() << "\"\n";
  start();
}

EngineProcess::~EngineProcess() { stop(); }

// Answers true only with a working bridge. A failed attempt keeps its child, so log() can still
// show its output, and calling again without stop() just answers false.
bool EngineProcess::start() {
  if (child_) return started();
  std::vector<std::string> args{"--headless", "--port", "0"};
  if (options_.signIn) {
    args.insert(args.end(),
                {"--username", options_.username, "--password-file", (dir_ / "password").string()});
    if (!options_.displayName.empty()) args.insert(args.end(), {"--display-name", options_.displayName});
  }
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  EnvChanges env = core_env(dataDir());
  // An empty optional removes the variable from the child's environment, undoing the empty folder
  // that core_env sets.
  env["TESSARYN_EXTENSIONS_DIR"] = std::nullopt;  // the build tree's change-tracking extension, as shipped
  env["TESSARYN_DISCOVERY_URL"] = options_.discoveryUrl.empty() ? "ws://127.0.0.1:9" : options_.discoveryUrl;
  // Also when the preferences file is gone or damaged.
  env["TESSARYN_GEO_SERVICE_URL"] = "http://127.0.0.1:9";
  env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
  // Applied after every default, so a test can override or remove any variable set above.
  for (const auto& [key, value] : options_.env) env[key] = value;
  child_ = std::make_unique<ChildProcess>(app_path(), args, env);

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // One deadline covers all lines, however many come before the address. Once it has passed, the
    // empty result takes the same failure path as a child that closed its output.
    auto line = left.count() > 0 ? child_->readLine(left) : std::nullopt;
    if (!line) {
      ADD_FAILURE() << options_.username << ": no bridge address; log:\n" << child_->stderrText();
      return false;
    }
    if (auto url = bridge_url_in(*line)) {
      bridge_url_ = std::move(*url);
      break;
    }
  }
  bridge_ = std::make_unique<BridgeClient>(bridge_url_);
  if (!bridge_->connected()) {
    ADD_FAILURE() << options_.username << ": cannot reach the bridge at " << bridge_url_;
    bridge_.reset();
    return false;
  }
  // The ID is kept across restarts and asked for again only while it is still empty.
  if (options_.signIn && peer_id_.empty())
    peer_id_ = bridge_->ok("get_identity_info").value("public_key", "");
  return true;
}

// The bridge client is closed before the signal, and the status is taken before release() drops
// the child. Without a child, as after an earlier stop, the answer is -1.
int EngineProcess::stop() {
  if (!child_) return -1;
  bridge_.reset();
  ::kill(child_->pid(), SIGTERM);
  const int status = child_->wait(std::chrono::seconds(30));
  release();
  return status;
}

// Same order as stop(), but the exit status is discarded, since SIGKILL leaves none worth
// reporting.
void EngineProcess::kill() {
  if (!child_) return;
  bridge_.reset();
  ::kill(child_->pid(), SIGKILL);
  child_->wait(std::chrono::seconds(30));
  release();
}

void EngineProcess::release() {
  bridge_.reset();
  // The log must be copied before the reset: the child's destructor deletes the file that holds
  // its stderr.
  if (child_) past_log_ += child_->stderrText();
  child_.reset();
}

// Finished runs come first, then the current child's output so far, read afresh from its file.
std::string EngineProcess::log() const { return past_log_ + (child_ ? child_->stderrText() : ""); }

}  // namespace tessaryn::test
