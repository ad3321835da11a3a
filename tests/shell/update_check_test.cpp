// The update check of a real engine against a local HTTP server (Python's
// http.server on loopback, stopped by PID) serving a release manifest signed
// by a test key: a good manifest in either signature form is offered and
// noticed; a missing, badly signed or altered one, or no endpoint at all,
// fails with one "update check failed" line and leaves the notice as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "tests/support/engine_process.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;
using Form = MinisignSigner::Form;

class ReleaseServer {
 public:
  ReleaseServer()
      : server_(DEBIAN_PYTHON,
                {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir_.path().string()},
                {}) {
    // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    const std::string line = server_.readLine(20s).value_or("");
    const auto at = line.find(" port ");
    if (at == std::string::npos)
      throw std::runtime_error("http.server did not start: " + server_.stderrText());
    port_ = std::stoi(line.substr(at + 6));
    std::filesystem::create_directories(dir_ / "releases");
  }
  // It serves until told to stop, by its PID.
  ~ReleaseServer() { ::kill(server_.pid(), SIGTERM); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Serves `manifest` with `signature` beside it; an empty text removes that file.
  void serve(const std::string& manifest, const std::string& signature) {
    write(dir_ / "releases/latest.json", manifest);
    write(dir_ / "releases/latest.json.minisig", signature);
  }

 private:
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::remove(file);
    if (!text.empty()) std::ofstream(file, std::ios::binary) << text;
  }

  TempDir dir_;
  ChildProcess server_;
  int port_ = 0;
};

std::string manifest(const std::string& version) {
  return R"({"version":")" + version + R"(","notes":"fixes","pub_date":"2026-12-01T00:00:00Z"})";
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() : engine_(options()) {}
  EngineOptions options() {
    EngineOptions options("updates");
    options.preferences["tessaryn:update-endpoint"] = server_.endpoint();
    options.preferences["tessaryn:update-public-key"] = signer_.publicKeySetting();
    return options;
  }
  // Checks now; the failure text, or "" when the check found something or nothing.
  std::string failedCheck() {
    const std::size_t before = count(engine_.log(), "update check failed");
    std::string error = engine_.bridge().err("updater.check");
    // The log line is written before the answer; give the pipe a moment.
    for (int i = 0; i < 50 && count(engine_.log(), "update check failed") == before; ++i)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count(engine_.log(), "update check failed"), before + 1) << error;
    return error;
  }

  ReleaseServer server_;
  MinisignSigner signer_;
  EngineProcess engine_;
};

TEST_F(UpdateCheck, OnlyAVerifiedNewerManifestIsNoticedAndDismissalHoldsForItsVersion) {
  ASSERT_TRUE(engine_.started());
  // The check at session start found nothing to fetch.
  for (int i = 0; i < 100 && count(engine_.log(), "update check failed") == 0; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count(engine_.log(), "update check failed"), 1u);

  const MinisignSigner stranger;
  const std::string good = manifest("99.0.0");
  std::string retitled = signer_.sign(good);
  retitled.replace(retitled.find("file:latest.json"), 16, "file:other.json!");
  struct Bad {
    const char* what;
    std::string manifest;
    std::string signature;
    const char* error;
  };
  const Bad bad[] = {
      {"no manifest", "", "", "latest.json answered status 404"},
      {"no signature", good, "", "latest.json.minisig answered status 404"},
      {"another signer", good, stranger.sign(good), "manifest refused: signed with another key"},
      {"altered after signing", manifest("99.9.9"), signer_.sign(good),
       "manifest refused: signature does not match"},
      {"trusted comment altered", good, retitled,
       "manifest refused: signature does not match the trusted comment"},
  };
  const Json nothing = engine_.bridge().ok("update.notice");
  EXPECT_TRUE(nothing["version"].is_null());
  for (const Bad& c : bad) {
    server_.serve(c.manifest, c.signature);
    EXPECT_NE(failedCheck().find(c.error), std::string::npos) << c.what;
    EXPECT_EQ(engine_.bridge().ok("update.notice"), nothing) << c.what;
  }
  EXPECT_EQ(engine_.log().find("update available"), std::string::npos);

  // A good manifest, in the pre-hashed form.
  server_.serve(good, signer_.sign(good));
  EXPECT_EQ(engine_.bridge().ok("updater.check"),
            (Json{{"version", "99.0.0"}, {"notes", "fixes"}, {"pubDate", "2026-12-01T00:00:00Z"}}));
  EXPECT_TRUE(engine_.bridge().waitEvent(
      "update", [](const Json& data) { return data["version"] == "99.0.0" && data["dismissed"] == false; }));
  EXPECT_NE(engine_.log().find("update available: 99.0.0"), std::string::npos);

  // Dismissed, the same version offered again (legacy form) stays dismissed; a bad manifest changes nothing.
  engine_.bridge().ok("update.dismiss");
  server_.serve(good, signer_.sign(good, Form::Legacy));
  EXPECT_EQ(engine_.bridge().ok("updater.check")["version"], "99.0.0");
  const Json dismissed = engine_.bridge().ok("update.notice");
  EXPECT_EQ(dismissed["dismissed"], true);
  server_.serve(manifest("99.1.0"), stranger.sign(manifest("99.1.0")));
  failedCheck();
  EXPECT_EQ(engine_.bridge().ok("update.notice"), dismissed);

  // This build's own version is no update; a newer one shows again.
  server_.serve(manifest("0.6.1"), signer_.sign(manifest("0.6.1")));
  EXPECT_TRUE(engine_.bridge().ok("updater.check").is_null());
  server_.serve(manifest("99.1.0"), signer_.sign(manifest("99.1.0")));
  engine_.bridge().ok("updater.check");
  const Json shown = engine_.bridge().ok("update.notice");
  EXPECT_EQ(shown["version"], "99.1.0");
  EXPECT_EQ(shown["dismissed"], false);

  // Without an endpoint nothing is fetched: the check only fails.
  engine_.bridge().ok("preferences.set", {{"key", "tessaryn:update-endpoint"}, {"value", ""}});
  EXPECT_EQ(failedCheck(), "no update endpoint configured");
  EXPECT_EQ(engine_.bridge().ok("update.notice"), shown);
}

}  // namespace
}  // namespace tessaryn::test
