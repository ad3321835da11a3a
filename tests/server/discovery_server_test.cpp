// tessaryn-discovery as a real process on loopback, spoken to over WebSocket:
// registration and proof, the network map, relaying, pings, limits and bad input.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "core/app/bounded_json.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/coturn_process.hpp"
#include "tests/support/discovery_peer.hpp"
#include "tests/support/raw_tcp.hpp"

using namespace tessaryn;
using namespace tessaryn::test;

// Most tests start a server process of their own with the options under test, connect clients over
// WebSocket and check the JSON they get back, so no server state passes from one test to the next.
// A client registers, gets a challenge nonce, signs it, and only then is listed and allowed to
// relay. The join helper runs that whole exchange, while tests about a single step send the
// messages by hand. Reads by type pass over other messages, such as network maps, so a test that
// cares about order or absence reads the stream directly. The health endpoint serves as a second
// view of the same state, counting servers and proven identities.
TEST(DiscoveryServer, HelpListsTheOptionsAndBadOptionsFail) {
  auto help = run_to_end(discovery_path(), {"--help"}, {});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--port", "--bind", "--public-url", "--geo", "--ice-servers", "--peer-server",
                             "--ping-interval-ms", "--redis", "--turn-secret", "--turn-url", "--config"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // Every row must end with status 2 instead of starting a server. Latitude 91 is past the pole,
  // port 99999 is above 65535, and the TURN secret and TURN URL are refused when one is given
  // without the other.
  for (const auto& bad :
       std::vector<std::vector<std::string>>{{"--geo", "91,0"},
                                             {"--ice-servers", "{}"},
                                             {"--ice-servers", "[{\"user\":1}]"},
                                             {"--public-url", "http://x"},
                                             {"--nonsense"},
                                             {"--redis", "http://127.0.0.1"},
                                             {"--redis", "redis://127.0.0.1:99999"},
                                             {"--turn-secret", "s"},
                                             {"--turn-url", "turn:127.0.0.1"},
                                             {"--turn-secret", "s", "--turn-url", "http://127.0.0.1"}}) {
    auto run = run_to_end(discovery_path(), bad, {});
    // Only the option name is printed, so rows sharing an option, such as the two that start with
    // --redis, look alike in a failure.
    EXPECT_EQ(run.status, 2) << bad[0];
  }
}

TEST(DiscoveryServer, RegisterGetsIceServersThenAFreshChallenge) {
  DiscoveryServerProcess server({"--ice-servers", R"([{"urls":"stun:127.0.0.1:3478"}])"});
  // Two clients register before either reads, so two challenges are outstanding at once and their
  // nonces can be compared.
  Peer a(server), b(server);
  a.ws.send(a.registerMessage("Ada"));
  b.ws.send(b.registerMessage("Bob"));
  // Plain next() pins the order: the ICE servers must be the very first message and the challenge
  // the second. For the other client nextOf skips the ICE message.
  auto ice = a.ws.next();
  ASSERT_TRUE(ice);
  EXPECT_EQ(*ice, Json::parse(R"({"type":"ice-servers","servers":[{"urls":"stun:127.0.0.1:3478"}]})"));
  auto challenge_a = a.ws.next();
  auto challenge_b = b.ws.nextOf("challenge");
  ASSERT_TRUE(challenge_a && challenge_b);
  EXPECT_EQ((*challenge_a)["type"], "challenge");
  const std::string nonce = (*challenge_a)["nonce"];
  // 64 lower-case hex digits, which is 32 bytes of nonce.
  EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{64}"))) << nonce;
  EXPECT_NE(nonce, (*challenge_b)["nonce"]);
}

TEST(DiscoveryServer, ProvenPeersSeeEachOtherAndRelayWithTheirProvenId) {
  DiscoveryServerProcess server({"--geo", "52.5,13.4", "--public-url", "wss://relay.example"});
  Peer a(server), b(server);
  // One peer gives a position and the other does not, so the same map shows both a geo object and
  // a null.
  a.join("Ada", {{"lat", 48.1}, {"lng", 11.6}});
  b.join("Bob");

  // Waits for a map that already lists the second peer, since a map sent before that peer proved
  // its key would hold one entry and a peerCount of 1.
  auto map = a.mapWhere(b.keys.peerId());
  ASSERT_TRUE(map);
  const Json& topology = (*map)["topology"];
  ASSERT_EQ(topology["servers"].size(), 1u);
  EXPECT_EQ(topology["servers"][0]["url"], "wss://relay.example");
  EXPECT_EQ(topology["servers"][0]["peerCount"], 2);
  EXPECT_EQ(topology["servers"][0]["geo"], Json::parse(R"({"lat":52.5,"lng":13.4})"));
  EXPECT_TRUE(topology["servers"][0]["version"].is_string());
  for (const auto& p : topology["peers"]) {
    EXPECT_EQ(p["serverUrl"], "wss://relay.example");
    // A peer ID has 64 characters, so substr(58) leaves the last six as the fingerprint.
    EXPECT_EQ(p["fingerprint"], p["peerId"].get<std::string>().substr(58));
    // A default Json is null, which is what the map must carry for a peer that registered without
    // a position.
    const Json expected_geo =
        p["peerId"] == a.keys.peerId() ? Json::parse(R"({"lat":48.1,"lng":11.6})") : Json();
    EXPECT_EQ(p["geo"], expected_geo);
  }
  ASSERT_TRUE(b.mapWhere(a.keys.peerId()));

  // A forged fromPeerId is replaced; every other field travels unchanged.
  const Json payload = {
      {"type", "ice-candidate"}, {"candidate", "c"}, {"sdpMid", nullptr}, {"sdpMLineIndex", 0}};
  // The payload includes a null and a zero on purpose: a relay that dropped empty-looking fields
  // would fail the comparison below.
  a.ws.send({{"type", "signal"},
             {"targetPeerId", b.keys.peerId()},
             {"payload", payload},
             {"fromPeerId", std::string(64, 'f')}});
  auto signal = b.ws.nextOf("signal");
  ASSERT_TRUE(signal);
  EXPECT_EQ((*signal)["fromPeerId"], a.keys.peerId());
  EXPECT_EQ((*signal)["payload"], payload);
  EXPECT_EQ((*signal)["targetPeerId"], b.keys.peerId());

  // Peer IDs are matched in either case.
  std::string upper = a.keys.peerId();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  b.ws.send({{"type", "contact-request"}, {"targetPeerId", upper}, {"displayName", "Bob"}});
  auto request = a.ws.nextOf("contact-request");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["fromPeerId"], b.keys.peerId());
  EXPECT_EQ((*request)["displayName"], "Bob");

  // A server with no peer servers and no Redis counts itself as the one node.
  EXPECT_EQ(health(server), Json::parse(R"({"nodes":1,"peers":2})"));
}

TEST(DiscoveryServer, AWrongProofIsRefusedNeverListedAndCannotRelay) {
  DiscoveryServerProcess server;
  Peer honest(server), forger(server);
  honest.join("Ada");
  ASSERT_TRUE(honest.mapWhere(honest.keys.peerId()));

  // The forger registers under the honest peer's ID but cannot sign for it.
  Json claim = forger.registerMessage("Mallory");
  // Only the ID is swapped. The server cannot object yet, so it still sends a challenge, and the
  // claim fails at the signature.
  claim["peerId"] = honest.keys.peerId();
  forger.ws.send(claim);
  auto challenge = forger.ws.nextOf("challenge");
  ASSERT_TRUE(challenge);
  // Sent between the challenge and its answer, when the connection is registered but unproven. The
  // refusal must not close the socket, because the wrong signature still has to be sent over it.
  forger.ws.send({{"type", "signal"},
                  {"targetPeerId", honest.keys.peerId()},
                  {"payload", {{"type", "offer"}, {"sdp", "x"}}}});
  EXPECT_EQ(error_text(forger.ws.nextOf("error")), "prove your key first");
  // The nonce is the right one but the key is the forger's own, so the signature does not match
  // the claimed ID. Unlike the early signal, this failure ends the connection.
  forger.ws.send({{"type", "challenge-response"}, {"signature", forger.keys.signHex((*challenge)["nonce"])}});
  EXPECT_EQ(error_text(forger.ws.nextOf("error")), "challenge failed");
  EXPECT_TRUE(forger.ws.waitClosed());

  // Reads everything the honest peer receives for 800 ms. Neither the refused signal nor a map
  // with a second entry may turn up, not even briefly.
  for (const auto& message : honest.ws.collect(std::chrono::milliseconds(800))) {
    EXPECT_NE(message["type"], "signal");
    if (message["type"] == "network-map") {
      EXPECT_EQ(message["topology"]["peers"].size(), 1u);
    }
  }
  EXPECT_EQ(health(server)["peers"], 1);
}

TEST(DiscoveryServer, RelayReachesEveryOtherDeviceOfThePeer) {
  DiscoveryServerProcess server;
  Peer phone(server), friend_(server);
  Peer laptop(server, phone.keys_owner);  // a second device of the same identity
  phone.join("Ada");
  laptop.join("Ada");
  friend_.join("Bob");
  auto map = friend_.mapWhere(laptop.keys.peerId());
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)["topology"]["peers"].size(), 2u);  // the identity is listed once
  const Json offer = {{"type", "signal"},
                      {"targetPeerId", phone.keys.peerId()},
                      {"payload", {{"type", "offer"}, {"sdp", "s"}}}};
  // The target is an identity, not a connection, so one message must arrive on both of its
  // sockets.
  friend_.ws.send(offer);
  EXPECT_TRUE(phone.ws.nextOf("signal"));
  EXPECT_TRUE(laptop.ws.nextOf("signal"));

  // Signalling its own ID reaches the other device, not the sender.
  phone.ws.send(offer);
  auto to_laptop = laptop.ws.nextOf("signal");
  ASSERT_TRUE(to_laptop);
  EXPECT_EQ((*to_laptop)["fromPeerId"], phone.keys.peerId());
  // The phone's copy of the friend's offer was already taken off the queue above, so a signal seen
  // now could only be the phone's own message echoed back.
  for (const auto& message : phone.ws.collect(std::chrono::milliseconds(300)))
    EXPECT_NE(message["type"], "signal");

  friend_.ws.send({{"type", "signal"},
                   {"targetPeerId", std::string(64, 'a')},
                   {"payload", {{"type", "offer"}, {"sdp", "x"}}}});
  EXPECT_EQ(error_text(friend_.ws.nextOf("error")), "peer not online");
  // Three sockets are open but two of them share an identity, and health counts identities.
  EXPECT_EQ(health(server)["peers"], 2);
}

TEST(DiscoveryServer, PingsAndDropsConnectionsThatStopAnswering) {
  DiscoveryServerProcess server({"--ping-interval-ms", "300"});
  Peer answering(server), silent(server);
  // Answered as they arrive, so that waiting on the other peer delays no pong.
  answering.ws.answerPings();
  answering.join("Ada");
  silent.join("Bob");
  // This client never answers a ping, so the server has to close it. Five seconds is many times
  // the 300 ms interval.
  EXPECT_TRUE(silent.ws.waitClosed(std::chrono::seconds(5)));
  int pings = 0;
  // Two seconds hold about six intervals of 300 ms, so asking for three pings leaves room for a
  // slow machine. The is_object check comes first because value() throws on anything that is not
  // an object.
  for (const Json& message : answering.ws.collect(std::chrono::seconds(2)))
    pings += message.is_object() && message.value("type", "") == "ping";
  EXPECT_GE(pings, 3);
  EXPECT_FALSE(answering.ws.closed());
  // The dropped client must also leave the count, not just lose its socket.
  EXPECT_EQ(health(server)["peers"], 1);
}

TEST(DiscoveryServer, BadInputGetsAnErrorAndTheConnectionStays) {
  DiscoveryServerProcess server;
  Peer peer(server);
  Json bad_geo = peer.registerMessage("Ada");
  bad_geo["geo"] = {{"lat", 91}, {"lng", 0}};
  Json bad_id = peer.registerMessage("Ada");
  // The length is right but g is not a hex digit, so this reaches the character check rather than
  // the length check.
  bad_id["peerId"] = std::string(64, 'g');
  // One more than the 256 characters that the map size test below registers with successfully.
  Json long_name = peer.registerMessage(std::string(257, 'n'));
  // The rows run in order on one connection that has not registered, so each error must leave it
  // open and unregistered for the next. The nested brackets come to 60000 bytes, below the size
  // limit, so they are refused for their depth and not as too large; the last row's padding alone
  // is over 64 KiB.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "message is not a JSON object"},
      {"[1,2]", "message is not a JSON object"},
      {R"({"type":7})", "message has no type"},
      {R"({"type":"teleport"})", "unknown message type"},
      {std::string(30000, '[') + std::string(30000, ']'), "message is not a JSON object"},
      {R"({"type":"register","n":17658e43201000})", "message is not a JSON object"},  // beyond a double
      {dump_json(bad_geo), "invalid register payload"},
      {dump_json(bad_id), "invalid register payload"},
      {dump_json(long_name), "invalid register payload"},
      {R"({"type":"challenge-response","signature":"00"})", "register first"},
      {R"({"type":"signal","targetPeerId":"x","payload":{}})", "prove your key first"},
      {R"({"type":"x","pad":")" + std::string(65537, 'p') + "\"}", "message too large"},
  };
  for (const auto& [text, error] : cases) {
    peer.ws.sendText(text);
    // Each answer is read before the next text is sent, which ties every error to its own input.
    // The label is cut to 60 characters because some inputs are tens of thousands long.
    EXPECT_EQ(error_text(peer.ws.nextOf("error")), error) << text.substr(0, 60);
  }
  peer.ws.sendBinary("\x01\x02");
  EXPECT_EQ(error_text(peer.ws.nextOf("error")), "binary frames are not accepted");

  // After all that the connection still registers and proves its key.
  peer.join("Ada");
  EXPECT_TRUE(peer.mapWhere(peer.keys.peerId()));
  // A second registration is refused even with the same keys and name, and the proven state
  // survives it, as the relay errors below are about payloads and no longer about proof.
  peer.ws.send(peer.registerMessage("Ada"));
  EXPECT_EQ(error_text(peer.ws.nextOf("error")), "already registered");
  // From here the sender is proven and the target is online, so the shape of the message is the
  // only thing left to refuse: a string as payload, a missing displayName, then a latitude that is
  // no number.
  peer.ws.send({{"type", "signal"}, {"targetPeerId", peer.keys.peerId()}, {"payload", "offer"}});
  EXPECT_EQ(error_text(peer.ws.nextOf("error")), "invalid signal payload");
  peer.ws.send({{"type", "contact-request"}, {"targetPeerId", peer.keys.peerId()}});
  EXPECT_EQ(error_text(peer.ws.nextOf("error")), "invalid contact-request payload");
  peer.ws.send({{"type", "geo-update"}, {"geo", {{"lat", "north"}, {"lng", 0}}}});
  EXPECT_EQ(error_text(peer.ws.nextOf("error")), "invalid geo-update payload");
  EXPECT_FALSE(peer.ws.closed());
}

TEST(DiscoveryServer, FramesOverTheByteLimitCloseTheSocketAndTheServerLivesOn) {
  DiscoveryServerProcess server;
  Peer peer(server);
  // Far above the message that earned an error in the previous test. Past this second, higher
  // limit the server closes the socket instead of answering.
  peer.ws.sendText(R"({"type":"x","pad":")" + std::string(300000, 'p') + "\"}");
  EXPECT_TRUE(peer.ws.waitClosed());
  // An answer here shows that the process outlived the oversized frame.
  EXPECT_EQ(health(server), Json::parse(R"({"nodes":1,"peers":0})"));
}

TEST(DiscoveryServer, GeoUpdateMovesThePeerOnTheMap) {
  DiscoveryServerProcess server(
      {"--peer-server", "wss://other.example", "--peer-server", "ws://third.example:81"});
  Peer peer(server);
  peer.join("Ada");
  auto first = peer.mapWhere(peer.keys.peerId());
  ASSERT_TRUE(first);
  // The server itself plus the two given as options, which follow it in the order they were
  // passed.
  EXPECT_EQ((*first)["topology"]["servers"].size(), 3u);
  // The whole entry is compared, so a configured server has no version field, unlike the server's
  // own entry.
  EXPECT_EQ((*first)["topology"]["servers"][1],
            Json::parse(R"({"url":"wss://other.example","peerCount":0,"geo":null})"));
  peer.ws.send({{"type", "geo-update"}, {"geo", {{"lat", -33.9}, {"lng", 151.2}}}});
  // Takes the next map as it comes, without waiting for a matching one, so a map still showing no
  // position would fail the check below.
  auto moved = peer.ws.nextOf("network-map");
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["topology"]["peers"][0]["geo"], Json::parse(R"({"lat":-33.9,"lng":151.2})"));
  EXPECT_EQ(health(server), Json::parse(R"({"nodes":3,"peers":1})"));
}

// One row of the limits test: the server options, the load put on it and the outcome. The first
// option doubles as the label in failures.
struct LimitCase {
  std::vector<std::string> args;
  int peers;          // clients that connect
  bool join;          // whether they register and prove
  int flood;          // extra messages the last client sends
  std::string error;  // what the last client is told
  bool closes;        // whether its socket is closed
};

TEST(DiscoveryServer, LimitsAreReportedWithAnError) {
  const std::vector<LimitCase> cases = {
      {{"--max-peers", "1"}, 2, true, 0, "server full", true},
      {{"--max-messages-per-second", "1", "--message-burst", "3"}, 1, false, 4, "rate limit exceeded", false},
      {{"--auth-timeout-ms", "200"}, 1, false, 0, "registration timeout", true},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh server, so one limit cannot affect the next.
    DiscoveryServerProcess server(c.args);
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < c.peers; ++i) {
      peers.push_back(std::make_unique<Peer>(server));
      // All clients but the last complete the join and fill the server. With a limit of 1 the
      // first takes the only place and the second is the one turned away.
      if (c.join && i + 1 < c.peers) peers.back()->join("p");
    }
    Peer& last = *peers.back();
    // Registers by hand because join would wait for a challenge, while this client is expected to
    // get an error.
    if (c.join) last.ws.send(last.registerMessage("late"));
    // With a burst of 3 refilled at one a second, four messages sent at once overrun it on the
    // fourth.
    for (int i = 0; i < c.flood; ++i) last.ws.send({{"type", "pong"}});
    EXPECT_EQ(error_text(last.ws.nextOf("error")), c.error) << c.args[0];
    // Waits up to 3 s for a close that should come, but only 300 ms to see that a socket stays
    // open, since that wait always runs its full length.
    EXPECT_EQ(last.ws.waitClosed(std::chrono::milliseconds(c.closes ? 3000 : 300)), c.closes) << c.args[0];
  }
}

TEST(DiscoveryServer, NetworkMapStaysWithinTheClientsMessageLimit) {
  // All 170 clients come from one loopback address, so the cap per address is raised above that
  // number.
  DiscoveryServerProcess server({"--max-connections-per-address", "400", "--map-interval-ms", "1500"});
  std::vector<std::unique_ptr<Peer>> peers;
  // Long names make the full list too big. 65536 bytes over 170 peers is about 385 each, and the
  // name, ID and fingerprint take 326 before field names, quotes and the server URL.
  const std::string long_name(256, 'n');
  for (int i = 0; i < 170; ++i) {
    peers.push_back(std::make_unique<Peer>(server));
    peers.back()->ws.send(peers.back()->registerMessage(long_name));
  }
  // The challenges are answered only after everyone has registered, so the server holds 170
  // unproven connections at once.
  for (auto& p : peers) {
    auto challenge = p->ws.nextOf("challenge");
    ASSERT_TRUE(challenge);
    p->ws.send({{"type", "challenge-response"}, {"signature", p->keys.signHex((*challenge)["nonce"])}});
  }
  std::optional<Json> map;
  // Maps sent while peers are still proving count fewer than 170, so they are read past, at most
  // 100 of them. A read that yields nothing empties map again, and the check on map guards the
  // lookup.
  for (int i = 0; i < 100 && !(map && (*map)["topology"]["servers"][0]["peerCount"] == 170); ++i)
    map = peers.front()->ws.nextOf("network-map");
  ASSERT_TRUE(map);
  const std::string text = dump_json(*map);
  EXPECT_LE(text.size(), 65536u);
  // The list has to be cut to fit, yet still use most of the space: more than 100 entries but not
  // all 170. peerCount keeps the true total.
  EXPECT_GT((*map)["topology"]["peers"].size(), 100u);
  EXPECT_LT((*map)["topology"]["peers"].size(), 170u);
  EXPECT_EQ((*map)["topology"]["servers"][0]["peerCount"], 170);
}

TEST(DiscoveryServer, DeclinesCompressionAndListensWithALargeBacklog) {
  DiscoveryServerProcess server;
  const std::uint16_t port = port_of(server.url());
  // The request offers compression, and the upgrade must succeed with no extension header in the
  // reply, which is how a WebSocket server declines it.
  const std::string head = http_head(
      port,
      websocket_upgrade_request("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  std::string lower_head = head;
  // Header names are case-insensitive, so the search runs on a lower-case copy.
  std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(), ::tolower);
  EXPECT_EQ(lower_head.find("sec-websocket-extensions"), std::string::npos) << head;

  EXPECT_TRUE(http_head(port, "GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 404"));
  EXPECT_TRUE(http_head(port, "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                  .starts_with("HTTP/1.1 405"));

  // A listening socket's Send-Q column in ss is its backlog.
  auto ss = run_to_end("/usr/bin/ss", {"-Hltn", "sport = :" + std::to_string(port)}, {});
  // With the heading suppressed and the filter on this port, the line starts with state, Recv-Q
  // and Send-Q, for example LISTEN 0 1024.
  std::istringstream columns(ss.out);
  std::string state;
  long receive_queue = 0, backlog = 0;
  columns >> state >> receive_queue >> backlog;
  // Linux caps a backlog at net.core.somaxconn, so this also needs a host where that is at least
  // 1024.
  EXPECT_GE(backlog, 1024) << ss.out;
}

TEST(DiscoveryServer, HandsOutTurnCredentialsThatCoturnAccepts) {
  if (!CoturnProcess::available()) GTEST_SKIP() << "coturn is not installed";
  CoturnProcess turn("shared-secret");
  TempDir dir;
  // The file ends in a newline that the secret given to coturn lacks, so the credentials match
  // only if the server strips it.
  std::ofstream(dir / "secret") << "shared-secret\n";
  DiscoveryServerProcess server({"--ice-servers", R"([{"urls":"stun:127.0.0.1:3478"}])", "--turn-secret-file",
                                 (dir / "secret").string(), "--turn-url", turn.url(), "--turn-ttl-s",
                                 "3600"});
  // Points at the same TURN server but signs with a different secret, which gives well-formed
  // credentials that coturn must reject.
  DiscoveryServerProcess other_secret({"--turn-secret", "another-secret", "--turn-url", turn.url()});
  Peer peer(server), stranger(other_secret);
  peer.ws.send(peer.registerMessage("Ada"));
  stranger.ws.send(stranger.registerMessage("Eve"));
  auto ice = peer.ws.nextOf("ice-servers");
  auto wrong = stranger.ws.nextOf("ice-servers");
  ASSERT_TRUE(ice && wrong);
  const Json& servers = (*ice)["servers"];
  // The configured STUN entry comes first and the generated TURN entry is added after it.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], Json::parse(R"({"urls":"stun:127.0.0.1:3478"})"));
  const Json& entry = servers[1];
  EXPECT_EQ(entry["urls"], Json::array({turn.url()}));
  const std::string username = entry["username"];
  // "<expiry>:<peer ID>", the expiry one lifetime from now.
  const auto colon = username.find(':');
  ASSERT_NE(colon, std::string::npos) << username;
  EXPECT_EQ(username.substr(colon + 1), peer.keys.peerId());
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The two minutes of tolerance absorb the time between issuing the name and reading the clock
  // here.
  EXPECT_NEAR(std::stoll(username.substr(0, colon)), now + 3600, 120);

  // A real allocation proves the credential, which a comparison of strings in this test could not.
  EXPECT_TRUE(turn.allocate(username, entry["credential"]));
  // This server was given no ICE list, so its TURN entry is at index 0.
  const Json& forged = (*wrong)["servers"][0];
  EXPECT_FALSE(turn.allocate(forged["username"], forged["credential"]));
}

TEST(DiscoveryServer, ReadsItsOptionsFromAConfigFile) {
  TempDir dir;
  // Keys are the option names without their dashes, and an option that can be repeated takes an
  // array.
  std::ofstream(dir / "discovery.conf")
      << "# comment\ngeo = \"10.5,20.25\"\npeer-server = [\"wss://a.example\", "
         "\"wss://b.example\"]\nturn-secret = \"s\"\nturn-url = \"turn:127.0.0.1:3478\"\n";
  DiscoveryServerProcess server({"--config", (dir / "discovery.conf").string()});
  Peer peer(server);
  peer.ws.send(peer.registerMessage("Ada"));
  auto ice = peer.ws.nextOf("ice-servers");
  ASSERT_TRUE(ice);
  EXPECT_EQ((*ice)["servers"][0]["urls"], Json::array({"turn:127.0.0.1:3478"}));
  // Three nodes are this server and the two from the array. The peer count is 0 because the client
  // registered but never answered its challenge.
  EXPECT_EQ(health(server), Json::parse(R"({"nodes":3,"peers":0})"));
}
