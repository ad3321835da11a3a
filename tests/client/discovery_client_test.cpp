// DiscoveryClient against a real tessaryn-discovery on loopback, and against
// scripted fake servers where a misbehaving server is needed.
#include "client/discovery/discovery_client.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "client/runtime/event_loop.hpp"
#include "core/app/bounded_json.hpp"
#include "tests/client/discovery_fixture.hpp"
#include "tests/support/discovery_server_process.hpp"
#include "tests/support/test_keys.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::DiscoveryEnv;
using test::FakeServer;

// What a client's callbacks saw.
struct Seen {
  std::vector<std::string> connected;
  int disconnected = 0;
  std::vector<int> reconnecting;
  std::vector<std::pair<std::string, SignalPayload>> signals;
  std::vector<std::pair<std::string, std::string>> requests;
  std::vector<std::string> challenges;
  std::vector<NetworkMap> maps;
  std::vector<Json> ice;
};

// The callbacks are given by position, so their order has to follow DiscoveryCallbacks. They hold
// `seen` by reference, so it must outlive the client; the tests declare it first for that reason.
DiscoveryCallbacks recording(Seen& seen) {
  return DiscoveryCallbacks{
      [&](const std::string& url) { seen.connected.push_back(url); },
      [&] { ++seen.disconnected; },
      [&](int attempt) { seen.reconnecting.push_back(attempt); },
      [&](const std::string& from, const SignalPayload& p) { seen.signals.emplace_back(from, p); },
      [&](const std::string& from, const std::string& name) { seen.requests.emplace_back(from, name); },
      [&](const std::string& nonce) { seen.challenges.push_back(nonce); },
      [&](const NetworkMap& map) { seen.maps.push_back(map); },
      [&](const Json& servers) { seen.ice.push_back(servers); },
  };
}

// A client whose challenge is answered with its own test key, as the Session does.
struct Member {
  Member(DiscoveryEnv& env, const std::string& name, DiscoveryTiming timing = {}, bool honest = true)
      : client(keys.peerId(), name, callbacks(honest), {env.servers, env.prefs, env.log}, std::nullopt,
               timing) {}

  DiscoveryCallbacks callbacks(bool honest) {
    auto cb = recording(seen);
    // Replaces the recording callback, so it has to note the nonce itself before answering. The
    // dishonest answer is a real signature over the right nonce, but made with a key that does not
    // belong to the announced peer ID.
    cb.onChallenge = [this, honest](const std::string& nonce) {
      seen.challenges.push_back(nonce);
      client.sendChallengeResponse(honest ? keys.signHex(nonce) : wrong.signHex(nonce));
    };
    return cb;
  }

  bool lists(const std::string& peerId) const {
    // Only the newest map counts, so a peer that has left since an earlier map is not reported as
    // listed. Before the first map nobody is.
    if (seen.maps.empty()) return false;
    for (const auto& p : seen.maps.back().peers)
      if (p.peerId == peerId) return true;
    return false;
  }

  // The order of these members matters. The client's initialiser uses the keys and callbacks that
  // refer to `seen`, so the client comes last; it is also destroyed first, while everything its
  // callbacks touch still exists.
  test::TestKeyPair keys;
  test::TestKeyPair wrong;
  Seen seen;
  DiscoveryClient client;
};

TEST(DiscoveryClient, TwoClientsProveTheirKeysSeeEachOtherAndExchangeSignals) {
  test::DiscoveryServerProcess server({"--ice-servers", R"([{"urls":"stun:127.0.0.1:3478"}])"});
  DiscoveryEnv env(server.url());
  Member ada(env, "Ada"), bob(env, "Bob");
  ada.client.connect();
  bob.client.connect();
  // Waiting for both directions matters: the signals below need each side to be registered and
  // proven, and one client may see the other before it is itself seen.
  ASSERT_TRUE(run_until([&] { return ada.lists(bob.keys.peerId()) && bob.lists(ada.keys.peerId()); }, 10s));
  EXPECT_EQ(ada.seen.connected, std::vector<std::string>{server.url()});
  EXPECT_TRUE(env.logged("[discovery] connecting to " + server.url()));
  ASSERT_EQ(ada.seen.ice.size(), 1u);
  EXPECT_EQ(ada.seen.ice[0], Json::parse(R"([{"urls":"stun:127.0.0.1:3478"}])"));
  ASSERT_EQ(bob.seen.challenges.size(), 1u);
  // The nonce is 64 lowercase hex digits, which is 32 bytes.
  EXPECT_TRUE(std::regex_match(bob.seen.challenges[0], std::regex("[0-9a-f]{64}")));

  ada.client.sendSignal(bob.keys.peerId(), SignalPayload::iceCandidate("candidate:1", std::nullopt, 0));
  ada.client.sendContactRequest(bob.keys.peerId(), "Ada");
  ASSERT_TRUE(run_until([&] { return !bob.seen.signals.empty() && !bob.seen.requests.empty(); }, 5s));
  // The sender passes only the target's ID; the ID that arrives with the signal is Ada's own. The
  // absent sdpMid has to arrive as an explicit null, not as a missing key.
  EXPECT_EQ(bob.seen.signals[0].first, ada.keys.peerId());
  EXPECT_EQ(
      bob.seen.signals[0].second.toJson(),
      Json::parse(R"({"type":"ice-candidate","candidate":"candidate:1","sdpMid":null,"sdpMLineIndex":0})"));
  EXPECT_EQ(bob.seen.requests[0], std::make_pair(ada.keys.peerId(), std::string("Ada")));
  EXPECT_EQ(bob.seen.disconnected, 0);
}

TEST(DiscoveryClient, AWrongSignatureIsNeverListedAndCannotRelay) {
  test::DiscoveryServerProcess server;
  DiscoveryEnv env(server.url());
  DiscoveryTiming slow;
  slow.backoffBase = 60s;  // no reconnection within the test
  Member ada(env, "Ada"), mallory(env, "Mallory", slow, false);
  ada.client.connect();
  mallory.client.connect();
  // Ada's own entry is awaited as well. Without it, her empty signal list below could merely mean
  // that she was not registered yet.
  ASSERT_TRUE(run_until([&] { return mallory.seen.disconnected == 1 && ada.lists(ada.keys.peerId()); }, 10s));
  EXPECT_TRUE(env.logged("[discovery] challenge failed"));
  mallory.client.sendSignal(ada.keys.peerId(), SignalPayload::offer("v=0"));
  // Something that must not happen cannot be awaited, so the loop runs for a fixed time in which a
  // relayed signal would have arrived.
  run_for(500ms);
  EXPECT_TRUE(ada.seen.signals.empty());
  EXPECT_FALSE(ada.lists(mallory.keys.peerId()));
  // The callback reports an attempt when it is scheduled, not when it is made, so attempt 1 shows
  // up although the long wait keeps it from starting.
  EXPECT_EQ(mallory.seen.reconnecting, std::vector<int>{1});
}

TEST(DiscoveryClient, RegisterCarriesTheDeviceIdAndGeoOnlyOnceKnown) {
  FakeServer fake;
  DiscoveryEnv env(fake.url());
  Seen seen;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log});
  client.connect();
  ASSERT_TRUE(run_until([&] { return !fake.received.empty(); }, 5s));
  const Json first = fake.received[0];
  EXPECT_EQ(first["type"], "register");
  EXPECT_FALSE(first.contains("geo"));
  const std::string device = first["deviceId"];
  // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      device, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Compares the complete key list in the order sent, so an extra field fails the test as surely
  // as a missing one. Sorted keys would fail too, as "deviceId" would then come first.
  EXPECT_EQ(std::vector<std::string>({"type", "peerId", "displayName", "deviceId"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    return keys;
  }());

  // Once registered, a newly known location travels in a message of its own instead of a second
  // register.
  client.updateGeo(GeoPoint{48.1, 11.6});
  ASSERT_TRUE(run_until([&] { return fake.received.size() == 2; }, 5s));
  EXPECT_EQ(fake.received[1], Json::parse(R"({"type":"geo-update","geo":{"lat":48.1,"lng":11.6}})"));

  // The next register, after a reconnection, carries geo and the same device ID.
  fake.closeClient();
  // The connection count alone is not enough, because the socket opens before the register
  // arrives. The received list has started over by then, so index 0 is the second register.
  ASSERT_TRUE(run_until([&] { return fake.connections() == 2 && !fake.received.empty(); }, 5s));
  EXPECT_EQ(fake.received[0]["geo"], Json::parse(R"({"lat":48.1,"lng":11.6})"));
  EXPECT_EQ(fake.received[0]["deviceId"], device);
  EXPECT_EQ(seen.reconnecting, std::vector<int>{1});
  EXPECT_TRUE(env.logged("[discovery] will try " + fake.url() + " (attempt #1)"));
}

TEST(DiscoveryClient, IncomingMessagesAreValidatedAndBounded) {
  FakeServer fake;
  DiscoveryEnv env(fake.url());
  Seen seen;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log});
  client.connect();
  ASSERT_TRUE(run_until([&] { return !seen.connected.empty(); }, 5s));

  Json peers = Json::array();
  for (int i = 0; i < 5001; ++i)
    peers.push_back(
        {{"peerId", "p"}, {"displayName", "n"}, {"fingerprint", "f"}, {"serverUrl", "s"}, {"geo", nullptr}});
  Json big_map = {{"type", "network-map"}, {"topology", {{"servers", Json::array()}, {"peers", peers}}}};
  const std::string padding_key = R"({"type":"ping","pad":")";
  // Builds a valid ping of exactly `length` characters; the 2 stands for the closing quote and
  // brace. For 65536 that is 22 characters of prefix, 65512 of padding and 2 at the end.
  auto frame_of = [&](std::size_t length) {
    return padding_key + std::string(length - padding_key.size() - 2, 'x') + "\"}";
  };
  // Each message breaks one rule. The candidate lacks sdpMid, which may be null but not absent;
  // "pranswer" is no accepted type; a sender ID must be text; and both map entries lack "geo",
  // which again may be null but must be there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"signal","fromPeerId":"b","payload":{"type":"ice-candidate","candidate":"c","sdpMLineIndex":0}})",
       "[discovery] invalid signal payload"},
      {R"({"type":"signal","fromPeerId":"b","payload":{"type":"pranswer","sdp":"x"}})",
       "[discovery] invalid signal payload"},
      {R"({"type":"signal","fromPeerId":7,"payload":{"type":"offer","sdp":"x"}})",
       "[discovery] invalid signal payload"},
      {R"({"type":"contact-request","fromPeerId":"b"})", "[discovery] invalid contact-request payload"},
      {R"({"type":"challenge","nonce":5})", "[discovery] invalid challenge payload"},
      {R"({"type":"network-map","topology":{"servers":[{"url":"u","peerCount":1}],"peers":[]}})",
       "[discovery] invalid network-map payload"},
      {R"({"type":"network-map","topology":{"servers":[],"peers":[{"peerId":"p","displayName":"n","fingerprint":"f","serverUrl":"s"}]}})",
       "[discovery] invalid network-map payload"},
      // 5 001 entries never fit in one frame: the size check comes first.
      {dump_json(big_map), "[discovery] rejected oversized signaling message"},
      {R"({"type":"error","message":"slow down"})", "[discovery] slow down"},
      {frame_of(65537), "[discovery] rejected oversized signaling message"},
  };
  for (const auto& [text, line] : cases) {
    // Several cases expect the same line, so the log is emptied first; otherwise a line left by
    // the case before would satisfy this one.
    env.lines.clear();
    fake.sendText(text);
    EXPECT_TRUE(run_until([&] { return env.logged(line); }, 3s)) << text.substr(0, 80);
  }
  EXPECT_TRUE(seen.signals.empty() && seen.requests.empty() && seen.challenges.empty() && seen.maps.empty());

  env.lines.clear();
  fake.sendText("{oops");
  ASSERT_TRUE(run_until([&] { return !env.lines.empty(); }, 3s));
  // Only the start of the line is compared, since what follows is the parser's own wording.
  EXPECT_TRUE(env.lines[0].starts_with("[discovery] failed to parse server message: ")) << env.lines[0];

  // Accepted forms: geo null, a 65 536-character frame, ice-servers list; others silently ignored.
  fake.sendText(
      R"({"type":"network-map","topology":{"servers":[{"url":"u","peerCount":1,"geo":null,"extra":1}],"peers":[]}})");
  fake.sendText(R"({"type":"ice-servers","servers":{"urls":"x"}})");
  fake.sendText(R"({"type":"ice-servers","servers":[]})");
  fake.sendText(R"({"type":"whatever"})");
  // Drops the register, so that the pong is the first entry. Messages are handled in order, which
  // makes the pong proof that the four sent before it have been dealt with and the counts below
  // are final.
  fake.received.clear();
  env.lines.clear();
  fake.sendText(frame_of(65536));
  ASSERT_TRUE(run_until([&] { return !fake.received.empty(); }, 3s));
  EXPECT_EQ(fake.received[0], Json::parse(R"({"type":"pong"})"));
  EXPECT_EQ(seen.maps.size(), 1u);
  // Of the two ice-servers messages only the one with a list reached the callback, and the empty
  // list counts as a valid one.
  EXPECT_EQ(seen.ice.size(), 1u);
  EXPECT_TRUE(env.lines.empty());
  EXPECT_EQ(seen.disconnected, 0);
}

// Calls the reader directly, because over a socket a list this long is already stopped by the
// frame size. It tries 5000 entries, which must pass unchanged, and then one more, which must
// refuse the whole map instead of cutting it short.
TEST(NetworkMap, ListsOverFiveThousandEntriesAreRejectedWhole) {
  const Json peer = {
      {"peerId", "p"}, {"displayName", "n"}, {"fingerprint", "f"}, {"serverUrl", "s"}, {"geo", nullptr}};
  const Json server = {{"url", "u"}, {"peerCount", 3}, {"geo", {{"lat", 1}, {"lng", 500}}}, {"version", "1"}};
  for (const char* list : {"peers", "servers"}) {
    Json topology = {{"servers", Json::array()}, {"peers", Json::array()}};
    const Json& entry = std::string(list) == "peers" ? peer : server;
    for (int i = 0; i < 5000; ++i) topology[list].push_back(entry);
    auto accepted = NetworkMap::fromJson(topology);
    ASSERT_TRUE(accepted) << list;
    EXPECT_EQ(accepted->toJson(), topology);  // no range check on map locations
    topology[list].push_back(entry);
    EXPECT_FALSE(NetworkMap::fromJson(topology)) << list;
  }
}

TEST(DiscoveryClient, OutgoingMessagesAreBoundedAndDroppedWhileClosed) {
  FakeServer fake;
  DiscoveryEnv env(fake.url());
  Seen seen;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log});
  client.sendContactRequest("b", "Ada");  // no socket: dropped without a line
  EXPECT_TRUE(env.lines.empty());
  client.connect();
  ASSERT_TRUE(run_until([&] { return fake.received.size() == 1; }, 5s));
  // The text alone is above the 65536 limit. The log is checked without running the loop, so the
  // drop has to happen inside sendSignal itself.
  client.sendSignal("b", SignalPayload::offer(std::string(70000, 's')));
  EXPECT_TRUE(env.logged("[discovery] outgoing signaling message too large, dropping"));
  client.sendSignal("b", SignalPayload::answer("v=0"));
  ASSERT_TRUE(run_until([&] { return fake.received.size() == 2; }, 5s));
  // That the answer is the second message received shows two things: nothing of the oversized
  // offer was sent, and dropping it left the socket open.
  EXPECT_EQ(fake.received[1],
            Json::parse(R"({"type":"signal","targetPeerId":"b","payload":{"type":"answer","sdp":"v=0"}})"));
}

TEST(DiscoveryClient, ASilentServerIsLeftAfterTheHeartbeatEvenIfItTalks) {
  FakeServer fake;
  DiscoveryEnv env(fake.url());
  Seen seen;
  DiscoveryTiming timing;
  timing.heartbeat = 600ms;
  timing.backoffBase = 60s;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log},
                         std::nullopt, timing);
  client.connect();
  const auto start = std::chrono::steady_clock::now();
  // Pings keep it alive; other traffic does not.
  for (int i = 0; i < 4; ++i) {
    // Four rounds of 300 ms make 1200 ms, twice the heartbeat, so the connection lives this long
    // only if each ping restarts the timer.
    run_for(300ms);
    fake.send(Json{{"type", "ping"}});
  }
  EXPECT_EQ(seen.disconnected, 0);
  // The last ping came about 1200 ms after the start, so the close is due near 1800 ms although a
  // message arrives every 100 ms. The three seconds merely end the loop if it never comes.
  while (std::chrono::steady_clock::now() - start < 3s && seen.disconnected == 0) {
    fake.send(Json{{"type", "error"}, {"message", "still here"}});
    run_for(100ms);
  }
  EXPECT_EQ(seen.disconnected, 1);
  EXPECT_TRUE(env.logged("[discovery] heartbeat timeout, closing"));
  EXPECT_EQ(seen.reconnecting, std::vector<int>{1});
}

TEST(DiscoveryClient, DisconnectStillReportsTheCloseAndNeverReconnects) {
  FakeServer fake;
  DiscoveryEnv env(fake.url());
  Seen seen;
  DiscoveryTiming quick;
  // A short wait makes the test meaningful: a retry would be due after about 50 ms, so the 400 ms
  // run below would catch one.
  quick.backoffBase = 50ms;
  quick.backoffJitter = 1ms;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log},
                         std::nullopt, quick);
  client.connect();
  ASSERT_TRUE(run_until([&] { return !seen.connected.empty(); }, 5s));
  client.disconnect();
  ASSERT_TRUE(run_until([&] { return seen.disconnected == 1; }, 5s));
  run_for(400ms);
  EXPECT_TRUE(seen.reconnecting.empty());
  EXPECT_EQ(fake.connections(), 1u);
}

TEST(DiscoveryClient, ConnectToServerAbandonsTheOldSocketQuietly) {
  FakeServer first, second;
  DiscoveryEnv env(first.url());
  Seen seen;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log});
  client.connect();
  ASSERT_TRUE(run_until([&] { return seen.connected.size() == 1; }, 5s));
  client.connectToServer(second.url() + "/some/path");  // used as given
  ASSERT_TRUE(run_until([&] { return seen.connected.size() == 2; }, 5s));
  EXPECT_EQ(seen.connected[1], second.url() + "/some/path");
  // Leaves the old socket time to finish closing; its end must not be reported as a disconnection
  // or start a retry.
  run_for(300ms);
  EXPECT_EQ(seen.disconnected, 0);
  EXPECT_TRUE(seen.reconnecting.empty());
}

TEST(DiscoveryClient, ReconnectionWaitsGrowToThirtySecondsWithJitter) {
  struct WaitCase {
    int attempt;
    long low;
  };
  // The wait doubles from one second: attempt 5 gives 16000 ms, and attempt 6 would give 32000 but
  // is held at 30000. The huge attempt numbers check that the doubling does not overflow on the
  // way to the cap.
  const std::vector<WaitCase> cases = {{1, 1000},  {2, 2000},  {3, 4000},   {4, 8000},      {5, 16000},
                                       {6, 30000}, {7, 30000}, {40, 30000}, {100000, 30000}};
  for (const auto& c : cases) {
    EXPECT_EQ(reconnect_wait(c.attempt, 0ms).count(), c.low) << c.attempt;
    // Jitter is added after the cap, so the longest wait here is 30499 ms, not 30000.
    EXPECT_EQ(reconnect_wait(c.attempt, 499ms).count(), c.low + 499) << c.attempt;
  }
}

TEST(DiscoveryClient, ReconnectionHopsThroughEveryListedServer) {
  // Nothing listens on these ports: every attempt fails and moves on.
  DiscoveryEnv env("ws://203.0.113.1:9");
  const std::vector<std::string> known = {"ws://198.51.100.1:9", "ws://198.51.100.2:9",
                                          "ws://198.51.100.3:9"};
  for (const auto& url : known) ASSERT_TRUE(env.servers.addUserServer(url));  // plain ws://: the user's own
  env.servers.setPreferredServer(known[1]);
  Seen seen;
  DiscoveryTiming quick;
  quick.heartbeat = 150ms;  // unreachable addresses may hang; the heartbeat cuts them short
  quick.backoffBase = 1ms;
  quick.backoffCap = 1ms;
  quick.backoffJitter = 1ms;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log},
                         std::nullopt, quick);
  client.connect();
  ASSERT_TRUE(run_until([&] { return seen.reconnecting.size() >= 9; }, 20s));
  client.disconnect();
  std::vector<std::string> tried;
  // The prefix is 26 characters long, so the rest of the line is the address tried.
  for (const auto& line : env.lines)
    if (line.starts_with("[discovery] connecting to ")) tried.push_back(line.substr(26));
  ASSERT_GE(tried.size(), 9u);
  EXPECT_EQ(tried[0], known[1]);  // the preferred server first
  EXPECT_EQ(tried[1], known[1]);  // the first retry stays on the server just used
  // Within the next list-length attempts every listed server comes up.
  std::set<std::string> window(tried.begin() + 2, tried.begin() + 2 + 4);
  // The window has four places and the expected set four addresses, so equality also means that
  // none of them was tried twice before the others had their turn.
  EXPECT_EQ(window, (std::set<std::string>{"ws://203.0.113.1:9", known[0], known[1], known[2]}));
}

// A server that closes each connection right after the register does not
// reset the attempt count: the waits grow as for a refused connection. Only
// a connection that stays open for the stable time starts the count again.
TEST(DiscoveryClient, ConnectionsClosedSoonAfterOpeningKeepTheBackoffGrowing) {
  struct StableCase {
    std::chrono::milliseconds stableAfter, heldOpen;
    std::vector<int> attempts;
  };
  // In the first case the connection never reaches ten seconds, so the count climbs from 1 to 4.
  // In the second it is held for 300 ms against a stable time of 100 ms, so every close counts as
  // attempt 1 again.
  const StableCase cases[] = {
      {10s, 0ms, {1, 2, 3, 4}},
      {100ms, 300ms, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stableAfter.count());
    FakeServer fake;
    DiscoveryEnv env(fake.url());
    Seen seen;
    const DiscoveryTiming quick{.backoffBase = 20ms, .backoffJitter = 1ms, .stableAfter = c.stableAfter};
    DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log},
                           std::nullopt, quick);
    client.connect();
    for (std::size_t k = 1; k <= c.attempts.size(); ++k) {
      // Waits for the k-th register, not just the k-th connection, so that the close below always
      // hits a client that has finished opening.
      ASSERT_TRUE(run_until([&] { return fake.connections() == k && !fake.received.empty(); }, 5s));
      run_for(c.heldOpen);
      fake.closeClient();
      ASSERT_TRUE(run_until([&] { return seen.reconnecting.size() == k; }, 5s));
    }
    client.disconnect();
    EXPECT_EQ(seen.reconnecting, c.attempts);
  }
}

TEST(DiscoveryClient, NoServersAtAllLeavesTheClientIdle) {
  DiscoveryEnv env;
  Seen seen;
  DiscoveryClient client(std::string(64, 'a'), "Ada", recording(seen), {env.servers, env.prefs, env.log});
  client.connectToServer("ws://127.0.0.1:1");  // refused: a close, then a retry is scheduled
  // A connection that never opened still reports its end through the disconnect callback, and goes
  // on to schedule a retry like any other.
  ASSERT_TRUE(run_until([&] { return seen.disconnected == 1; }, 5s));
  EXPECT_EQ(seen.reconnecting, std::vector<int>{1});
  // The address given to connectToServer is not in the server list, and the retry names the
  // default server instead.
  EXPECT_TRUE(env.logged("[discovery] will try wss://default.example (attempt #1)"));
  client.disconnect();
}

}  // namespace
}  // namespace tessaryn::client
