// Three tessaryn-discovery processes federated through a real redis-server on
// loopback: one network map, relays across servers, a crashed server leaving
// the others' maps, and a Redis restart survived.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "tests/support/discovery_peer.hpp"
#include "tests/support/redis_server_process.hpp"

using namespace tessaryn;
using namespace tessaryn::test;

namespace {

// The topology lists exactly these servers, each with one peer, and these peers.
bool shows(const Json& topology, const std::vector<std::string>& urls,
           const std::vector<std::string>& peer_ids) {
  // The sizes are compared first, so once each expected URL and ID is found nothing else can be in
  // the lists. Order does not matter.
  if (topology["servers"].size() != urls.size() || topology["peers"].size() != peer_ids.size()) return false;
  for (const auto& url : urls) {
    auto& servers = topology["servers"];
    // Each server must report exactly one peer, so this fits only setups with one client per
    // server. A server listed before its peer is counted does not match yet.
    if (std::none_of(servers.begin(), servers.end(),
                     [&](const Json& s) { return s["url"] == url && s["peerCount"] == 1; }))
      return false;
  }
  for (const auto& id : peer_ids) {
    auto& peers = topology["peers"];
    if (std::none_of(peers.begin(), peers.end(), [&](const Json& p) { return p["peerId"] == id; }))
      return false;
  }
  return true;
}

// Polls up to 200 times, 100 ms apart, so about 20 s. The whole log is searched each time, so
// earlier occurrences count too, and a caller waiting for a repeat must raise count.
bool stderr_says(const DiscoveryServerProcess& server, const std::string& text, int count = 1) {
  for (int i = 0; i < 200; ++i) {
    const std::string log = server.child.stderrText();
    int seen = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

// One long sequence in which each stage starts from the state the last one left: full map, relays,
// a crash, then a Redis outage and return.
TEST(Federation, ServersShareOneMapRelayAcrossAndOutliveFailures) {
  if (!RedisServerProcess::available()) GTEST_SKIP() << "redis-server is not installed";
  RedisServerProcess redis;
  // Takes the options by value and appends the shared Redis URL and a short map interval, so all
  // three servers join the same federation.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--redis", redis.url(), "--map-interval-ms", "100"});
    return extra;
  };
  DiscoveryServerProcess one(with({"--geo", "52.5,13.4"})), two(with({}));
  auto three = std::make_unique<DiscoveryServerProcess>(with({}));
  Peer a(one), b(two);
  auto c = std::make_unique<Peer>(*three);
  a.join("Ada", {{"lat", 48.1}, {"lng", 11.6}});
  b.join("Bob");
  c->join("Cy");
  const std::vector<std::string> all_urls = {one.url(), two.url(), three->url()};
  // Same order as the URLs, and the stages after the crash pick the first two entries by index.
  const std::vector<std::string> all_peers = {a.keys.peerId(), b.keys.peerId(), c->keys.peerId()};
  auto everyone = [&](const Json& t) { return shows(t, all_urls, all_peers); };
  // All three clients must see the full map before anything is relayed, since each learns it from
  // a different server.
  ASSERT_TRUE(b.mapUntil(everyone, 100));
  ASSERT_TRUE(c->mapUntil(everyone, 100));
  auto map = a.mapUntil(everyone, 100);
  ASSERT_TRUE(map);
  const Json& topology = (*map)["topology"];
  EXPECT_EQ(topology["servers"][0]["url"], one.url());  // this server first
  for (const auto& server : topology["servers"])
    EXPECT_EQ(server["geo"], server["url"] == one.url() ? Json::parse(R"({"lat":52.5,"lng":13.4})") : Json());
  for (const auto& peer : topology["peers"]) {
    const auto& id = peer["peerId"];
    // serverUrl names the server a peer is connected to, not the one that sent this map.
    EXPECT_EQ(peer["serverUrl"], id == a.keys.peerId()   ? one.url()
                                 : id == b.keys.peerId() ? two.url()
                                                         : three->url());
    if (id == a.keys.peerId()) {
      EXPECT_EQ(peer["geo"], Json::parse(R"({"lat":48.1,"lng":11.6})"));
    }
  }
  // Asked of the second server, which has one client of its own, so the counts cover the whole
  // federation.
  EXPECT_EQ(health(two), Json::parse(R"({"nodes":3,"peers":3})"));

  // Relays cross servers, with the sender's proven ID and the rest unchanged.
  const Json payload = {{"type", "offer"}, {"sdp", "v=0"}};
  a.ws.send({{"type", "signal"}, {"targetPeerId", b.keys.peerId()}, {"payload", payload}});
  auto signal = b.ws.nextOf("signal");
  ASSERT_TRUE(signal);
  EXPECT_EQ((*signal)["fromPeerId"], a.keys.peerId());
  EXPECT_EQ((*signal)["payload"], payload);
  std::string upper = a.keys.peerId();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Goes from the third server to the first with the ID in upper case, so matching in either case
  // must also hold across servers.
  c->ws.send({{"type", "contact-request"}, {"targetPeerId", upper}, {"displayName", "Cy"}});
  auto request = a.ws.nextOf("contact-request");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["fromPeerId"], c->keys.peerId());

  // A crashed server's entry expires: it and its peer leave the others' maps.
  three->crash();
  auto without_three = [&](const Json& t) {
    return shows(t, {one.url(), two.url()}, {all_peers[0], all_peers[1]});
  };
  EXPECT_TRUE(a.mapUntil(without_three, 20, std::chrono::seconds(15)));
  EXPECT_TRUE(b.mapUntil(without_three, 20, std::chrono::seconds(15)));
  // The ID was reachable before the crash, so this shows that relaying forgets the lost peer as
  // the map does.
  b.ws.send({{"type", "signal"}, {"targetPeerId", c->keys.peerId()}, {"payload", payload}});
  EXPECT_EQ(error_text(b.ws.nextOf("error")), "peer not online");

  // Without Redis each server serves its own peers and says so; it rejoins when Redis is back.
  redis.stop();
  EXPECT_TRUE(stderr_says(one, "redis unavailable"));
  // The first server falls back to itself and its own client, though the second is still running.
  EXPECT_TRUE(a.mapUntil([&](const Json& t) { return shows(t, {one.url()}, {all_peers[0]}); }));
  EXPECT_EQ(health(one), Json::parse(R"({"nodes":1,"peers":1})"));
  redis.start();
  // The first occurrence dates from startup, so a count of 2 is what waits for the rejoin. A count
  // of 1 would return at once.
  EXPECT_TRUE(stderr_says(one, "joined the federation", 2));
  // The log line speaks for the first server only, so both maps are awaited before relaying.
  EXPECT_TRUE(a.mapUntil(without_three, 20, std::chrono::seconds(15)));
  EXPECT_TRUE(b.mapUntil(without_three, 20, std::chrono::seconds(15)));
  // A restored map alone would not show that messages cross again, so one is sent from the second
  // server to the first.
  b.ws.send({{"type", "signal"}, {"targetPeerId", a.keys.peerId()}, {"payload", payload}});
  auto after = a.ws.nextOf("signal");
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["fromPeerId"], b.keys.peerId());
}
