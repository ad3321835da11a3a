// The session follows the unlocked identity: a headless start signs in and
// starts it, a reset from any client ends it, an unlock from any client starts
// it again, and a bad sign-in ends the process with a clear error.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/build_paths.hpp"
#include "tests/support/engine_process.hpp"

namespace tessaryn::test {
namespace {

// These tests follow a session from outside the process, through bridge clients, exit codes, logs
// and printed output. The first two keep an engine running and change its identity by a restart or
// by calls, checking session.state after each change. The last runs the application to its end
// once per bad sign-in, and checks both the reason given and that nothing was served or set up.
constexpr const char* kNoSession = "no session running";

TEST(SessionLifecycle, HeadlessStartSetsUpThenUnlocksTheSameIdentity) {
  EngineOptions alice("alice");
  alice.displayName = "Alice A";
  EngineProcess engine(alice);
  ASSERT_TRUE(engine.started());
  BridgeClient& bridge = engine.bridge();
  EXPECT_EQ(bridge.ok("bridge.version"), 1);
  EXPECT_EQ(bridge.ok("is_unlocked"), true);
  EXPECT_EQ(bridge.ok("get_identity_info").value("display_name", ""), "Alice A");
  // Only the presence of the fields is checked, as their values depend on the moment.
  const Json state = bridge.ok("session.state");
  for (const char* field : {"connected", "reconnectAttempt", "hopping", "identity", "connectedPeerIds",
                            "reconnectingPeerIds", "typingPeerIds", "topology", "connectedServerUrl",
                            "peerKeyVersion", "keyWarnings", "keyRotations", "peerVersions"}) {
    EXPECT_TRUE(state.contains(field)) << field;
  }
  const std::string peerId = engine.peerId();
  ASSERT_EQ(peerId.size(), 64u);

  // The second start finds the identity stored by the first; the same public key shows that it was
  // unlocked and not set up anew.
  ASSERT_TRUE(engine.restart());
  EXPECT_EQ(engine.bridge().ok("get_identity_info").value("public_key", ""), peerId);
  EXPECT_TRUE(engine.bridge().ok("session.state").is_object());
  EXPECT_EQ(engine.stop(), 0);
  EXPECT_NE(engine.log().find("session ended"), std::string::npos) << "torn down at exit";
}

TEST(SessionLifecycle, ResetEndsTheSessionAndAnyClientsUnlockStartsItAgain) {
  EngineProcess engine(EngineOptions("bob"));
  ASSERT_TRUE(engine.started());
  BridgeClient& first = engine.bridge();
  // A second client on the same bridge: each change below is made by one client and then observed
  // by the other, which shows that the session belongs to the engine and not to a connection.
  BridgeClient second(engine.bridgeUrl());
  ASSERT_TRUE(second.connected());

  EXPECT_TRUE(second.ok("session.state").is_object());
  EXPECT_EQ(first.ok("reset_identity"), nullptr);
  EXPECT_EQ(second.err("session.state"), kNoSession);
  // The reset removes the identity itself, so setting up a new one, under another name and
  // password, is possible next.
  EXPECT_EQ(second.ok("has_identity"), false);

  const Json setup{{"username", "bob2"}, {"password", "another password"}, {"displayName", "Bob"}};
  EXPECT_EQ(second.ok("setup_identity", setup), nullptr);
  EXPECT_TRUE(first.ok("session.state").is_object());

  // A wrong unlock keeps it running; the failed call answers the command's error.
  const Json wrong{{"password", "not the password"}, {"username", nullptr}};
  EXPECT_EQ(first.err("unlock_identity", wrong), "Wrong password");
  EXPECT_TRUE(second.ok("session.state").is_object());
}

TEST(SessionLifecycle, ABadSignInEndsTheProcessWithItsReason) {
  EngineOptions carol("carol");
  carol.password = "carols password";
  EngineProcess existing(carol);
  ASSERT_TRUE(existing.started());
  // Stopped first, because the cases below start the application on the same data directory.
  existing.stop();
  TempDir scratch;
  // Long enough to pass the minimum length, so the blank username case can use this file too and
  // fail on the name alone.
  std::ofstream(scratch / "wrong") << "not carols password\n";
  std::ofstream(scratch / "short") << "short\n";
  // A lone line break counts as an empty password, so the line ending is not taken as part of it.
  std::ofstream(scratch / "empty") << "\n";

  struct Case {
    const char* name;
    std::filesystem::path dataDir;
    std::vector<std::string> args;
    std::string error;
  };
  // The first two cases use carol's existing identity and so reach the unlock; the others point at
  // a directory that does not exist yet, where a start would set up a new one. A different
  // username gets the same answer as a wrong password.
  const std::vector<Case> cases{
      {"wrong password",
       existing.dataDir(),
       {"--username", "carol", "--password-file", (scratch / "wrong").string()},
       "unlock failed: Wrong password"},
      {"other username",
       existing.dataDir(),
       {"--username", "mallory", "--password-file", (scratch / "wrong").string()},
       "unlock failed: Wrong password"},
      {"missing file",
       scratch / "fresh",
       {"--username", "dan", "--password-file", (scratch / "none").string()},
       "cannot read password file"},
      {"empty file",
       scratch / "fresh",
       {"--username", "dan", "--password-file", (scratch / "empty").string()},
       "is empty"},
      {"short password on set-up",
       scratch / "fresh",
       {"--username", "dan", "--password-file", (scratch / "short").string()},
       "password must be at least 8 characters"},
      {"blank username",
       scratch / "fresh",
       {"--username", "  ", "--password-file", (scratch / "wrong").string()},
       "username cannot be empty"},
      {"username without a password file", scratch / "fresh", {"--username", "dan"}, "--password-file"},
  };
  for (const auto& c : cases) {
    // Port 0 lets the system pick a free port, so the runs do not collide with other engines.
    std::vector<std::string> args{"--headless", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EnvChanges env = core_env(c.dataDir);
    env["TESSARYN_DISCOVERY_URL"] = "ws://127.0.0.1:9";
    const RunResult run = run_to_end(app_path(), args, env);
    EXPECT_NE(run.status, 0) << c.name;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << ": " << run.err;
    // The bridge's address carries its token, so output without "token=" shows that no address was
    // printed.
    EXPECT_EQ(run.out.find("token="), std::string::npos) << c.name << " served the bridge";
  }
  // The cases with a fresh directory share it: had one of them set up an identity, the later ones
  // would have tried to unlock it instead.
  EXPECT_FALSE(std::filesystem::exists(scratch / "fresh" / "username.txt"))
      << "nothing set up by a failed start";
}

}  // namespace
}  // namespace tessaryn::test
