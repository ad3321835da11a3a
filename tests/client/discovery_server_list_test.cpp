// Server URLs, the server list in the preferences, the health check against a
// real tessaryn-discovery, and the location cache and IP lookup against a stub.
#include <gtest/gtest.h>

#include "client/discovery/location.hpp"
#include "client/discovery/server_health.hpp"
#include "client/discovery/server_url.hpp"
#include "client/runtime/clock.hpp"
#include "tests/client/discovery_fixture.hpp"
#include "tests/client/in_process_core.hpp"
#include "tests/support/discovery_server_process.hpp"

namespace tessaryn::client {
namespace {

using test::DiscoveryEnv;
using test::FakeServer;
using test::run_task;

// The expected normalised text doubles as the expected validity: a case without one must be
// refused by both the validity check and the normaliser.
struct UrlCase {
  std::string url;
  std::optional<std::string> normalised;  // none: invalid
  bool local;
};

TEST(ServerUrl, ValidityNormalisationAndLocality) {
  // A port is dropped only when it is the default of its own scheme: 443 goes from wss and 80 from
  // ws, but wss with port 80 keeps it. User info, path, query and fragment go too and the host is
  // lowercased, while an uppercase scheme makes the URL invalid. The 172 rows probe both ends of
  // the private range, 16 to 31, with 32 just outside.
  const std::vector<UrlCase> cases = {
      {"wss://Relay-A:443/path?x=1", "wss://relay-a", false},
      {"ws://203.0.113.7:8080/", "ws://203.0.113.7:8080", false},
      {"ws://user:pw@Host.example:80/#frag", "ws://host.example", false},
      {"wss://relay-a:80", "wss://relay-a:80", false},
      {"WSS://relay-a", std::nullopt, false},
      {"http://relay-a", std::nullopt, false},
      {"wss://" + std::string(251, 'a'), std::nullopt, false},  // 257 characters
      {"wss://", std::nullopt, false},
      {"ws://host:99999", std::nullopt, false},
      {"ws://192.168.1.5:9000", "ws://192.168.1.5:9000", true},
      {"ws://172.20.0.1", "ws://172.20.0.1", true},
      {"ws://172.16.0.1", "ws://172.16.0.1", true},
      {"ws://172.31.9.9", "ws://172.31.9.9", true},
      {"ws://172.32.0.1", "ws://172.32.0.1", false},
      {"ws://10.0.0.1", "ws://10.0.0.1", true},
      {"ws://localhost:8080", "ws://localhost:8080", true},
      {"ws://LOCALHOST", "ws://localhost", true},
      {"ws://127.0.0.1:1", "ws://127.0.0.1:1", true},
      {"ws://[::1]:8080", "ws://[::1]:8080", true},
      {"ws://127.8.9.10", "ws://127.8.9.10", true},
      {"ws://[fc00::1]", "ws://[fc00::1]", true},
      {"wss://[FD12:3456::1]:9000", "wss://[fd12:3456::1]:9000", true},
      {"ws://[fe80::1]", "ws://[fe80::1]", false},
      {"ws://[fc::1]", "ws://[fc::1]", false},  // 00fc::1, outside fc00::/7
      {"ws://[2001:db8::1]", "ws://[2001:db8::1]", false},
      {"ws://10.example.org", "ws://10.example.org", true},  // the test reads only the start of the text
  };
  // Locality is asked of the text as given, not of its normalised form, so LOCALHOST and uppercase
  // IPv6 digits must be recognised as they stand.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_server_url(c.url), c.normalised.has_value()) << c.url;
    EXPECT_EQ(normalise_server_url(c.url), c.normalised) << c.url;
    EXPECT_EQ(is_local_server_url(c.url), c.local) << c.url;
  }
  // The scheme prefix takes 6 characters, so 250 more make 256, the longest accepted; the table's
  // 251 make 257 and are refused.
  EXPECT_TRUE(is_valid_server_url("wss://" + std::string(250, 'a')));  // exactly 256
}

TEST(ServerList, DefaultFirstThenKnownServersCleanedOnRead) {
  // The default address is normalised on the way out: lowercased, with port 443 and the path
  // dropped.
  DiscoveryEnv env("wss://Default.Example:443/x");
  EXPECT_EQ(env.servers.servers(), std::vector<std::string>{"wss://default.example"});
  // Text that is not JSON, an object and a lone JSON string all count as no known servers, which
  // leaves the default alone in the list.
  for (const char* unreadable : {"not json", "{\"a\":1}", "\"wss://x\""}) {
    (void)env.prefs.set(kKnownServersKey, unreadable);
    EXPECT_EQ(env.servers.servers().size(), 1u) << unreadable;
  }
  (void)env.prefs.set(
      kKnownServersKey,
      R"(["wss://B.example/p", 7, "ws://10.0.0.1", "wss://default.example", "bogus", "ws://c.example:81"])");
  // A plain ws:// server learned by an earlier version is no longer used.
  EXPECT_EQ(env.servers.servers(), (std::vector<std::string>{"wss://default.example", "wss://b.example"}));
  // The same server list now answers differently, so the address is read at each call and not kept
  // from construction. A default that cannot be normalised is passed through as it stands.
  test::DefaultServerOverride unnormalisable("not a url");
  EXPECT_EQ(env.servers.servers().front(), "not a url");
}

TEST(ServerList, MergeStopsAtFiftyAndSkipsLocalCopiesAndInvalid) {
  DiscoveryEnv env;
  // None of these four may take a place: two are local, one equals the default once lowercased,
  // and one is no URL.
  std::vector<std::string> urls{"ws://localhost:8080", "wss://DEFAULT.example", "nonsense",
                                "ws://192.168.0.2"};
  for (int i = 0; i < 60; ++i) urls.push_back("wss://relay-" + std::to_string(i) + ".example");
  env.servers.merge(urls);
  auto list = env.servers.servers();
  // The limit of 50 includes the default, so 49 learned servers are stored, relay-0 to relay-48,
  // and the last 11 are dropped.
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[1], "wss://relay-0.example");
  EXPECT_EQ(Json::parse(*env.prefs.get(kKnownServersKey)).size(), 49u);
  EXPECT_TRUE(env.logged("[discovery] known servers: 50 total"));
  // Nothing new: nothing stored, nothing logged.
  env.lines.clear();
  // relay-0 is already known and relay-59 finds the list full, so this merge must change nothing.
  env.servers.merge({"wss://relay-0.example", "wss://relay-59.example"});
  EXPECT_TRUE(env.lines.empty());
  env.servers.resetKnownServers();
  EXPECT_EQ(env.servers.servers().size(), 1u);
}

TEST(ServerList, KnownServersMessagesOver100AreIgnoredOtherwiseValidOnesMerge) {
  DiscoveryEnv env;
  Json many = Json::array();
  // 101 entries are one over the limit, and the whole message is then ignored rather than cut to
  // 100.
  for (int i = 0; i < 101; ++i) many.push_back("wss://m" + std::to_string(i) + ".example");
  env.servers.receiveKnownServers(many);
  EXPECT_EQ(env.servers.servers().size(), 1u);
  // In an acceptable list each entry is judged alone: the three bad ones are skipped and the good
  // one is stored without its path.
  env.servers.receiveKnownServers(Json{"wss://ok.example/path", "ftp://no", "ws://10.1.1.1", "WSS://no"});
  EXPECT_EQ(env.servers.servers(), (std::vector<std::string>{"wss://default.example", "wss://ok.example"}));
  // One entry that is not text spoils the whole list, so the valid x.example is not taken either.
  env.servers.receiveKnownServers(Json{"wss://x.example", 5});  // not a list of texts
  env.servers.receiveKnownServers(Json("wss://y.example"));
  EXPECT_EQ(env.servers.servers().size(), 2u);
}

// The ways a URL can reach the server list: added by the user, set as the default address, merged
// from the network map, or sent by a peer.
enum class Source { User, Setting, NetworkMap, Peer };

// Whether `url`, offered by `source`, is listed, as read back from the
// preferences file by a fresh reader.
bool listed(Source source, const std::string& url) {
  // A setting arrives through the environment, so it replaces the default; the other sources are
  // tried next to a fixed default. The result of addUserServer is ignored because a refusal shows
  // up as the URL not being listed.
  DiscoveryEnv env(source == Source::Setting ? url : "wss://default.example");
  if (source == Source::User) (void)env.servers.addUserServer(url);
  if (source == Source::NetworkMap) env.servers.merge({url});
  if (source == Source::Peer) env.servers.receiveKnownServers(Json::array({url}));
  // Reading through a second Preferences on the same file shows that the entry was really stored
  // and not just held in memory.
  Preferences reopened(env.prefs.file());
  const auto list = ServerList(reopened, env.log).servers();
  // An invalid URL counts as not listed even when it is the default, which the list would hand
  // back unchanged. That is why the http and empty-host rows expect false for the setting as well.
  auto normalised = normalise_server_url(url);
  return normalised && std::find(list.begin(), list.end(), *normalised) != list.end();
}

// One URL with the expected outcome for each source, in the order of the Source values.
struct SourceCase {
  std::string url;
  bool user, setting, networkMap, peer;  // listed when offered by each
};

TEST(ServerList, PlainOrLocalServersOnlyByTheUsersChoice) {
  const std::vector<SourceCase> cases = {
      {"wss://relay.example", true, true, true, true},
      {"wss://Relay.Example:443/x", true, true, true, true},
      {"wss://172.32.0.1:9000", true, true, true, true},
      {"wss://[2001:db8::1]", true, true, true, true},
      {"ws://relay.example", true, true, false, false},
      {"ws://203.0.113.7:8080", true, true, false, false},
      {"ws://127.0.0.1:9000", true, true, false, false},
      {"ws://127.1.2.3", true, true, false, false},
      {"ws://localhost:8080", true, true, false, false},
      {"ws://[::1]:8080", true, true, false, false},
      {"ws://10.1.2.3", true, true, false, false},
      {"ws://172.16.5.4", true, true, false, false},
      {"ws://192.168.1.5:9000", true, true, false, false},
      {"ws://[fd00::5]", true, true, false, false},
      {"wss://192.168.1.5", true, true, false, false},
      {"wss://[fc00::1]", true, true, false, false},
      {"http://relay.example", false, false, false, false},
      {"wss://", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed(Source::User, c.url), c.user) << c.url;
    EXPECT_EQ(listed(Source::Setting, c.url), c.setting) << c.url;
    EXPECT_EQ(listed(Source::NetworkMap, c.url), c.networkMap) << c.url;
    EXPECT_EQ(listed(Source::Peer, c.url), c.peer) << c.url;
  }
}

TEST(ServerList, OnlyTheFirstTenOfAPeersListAreConsidered) {
  DiscoveryEnv env;
  // The two refused entries still use up places among the first ten. That leaves p0 to p7, eight
  // servers, and with the default nine; p8 to p11 are never looked at.
  Json urls = Json::array({"ws://plain.example", "wss://10.0.0.1"});
  for (int i = 0; i < 12; ++i) urls.push_back("wss://p" + std::to_string(i) + ".example");
  env.servers.receiveKnownServers(urls);
  const auto list = env.servers.servers();
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[1], "wss://p0.example");
  EXPECT_EQ(list.back(), "wss://p7.example");
}

TEST(ServerList, ServersTheUserAddedStayUntilTheUserRemovesThem) {
  DiscoveryEnv env;
  const std::vector<std::string> mine{"ws://plain.example:8080", "wss://mine.example", "ws://192.168.1.5"};
  for (const auto& url : mine) ASSERT_TRUE(env.servers.addUserServer(url)) << url;
  EXPECT_TRUE(env.logged("[discovery] user added server wss://mine.example"));

  // The network fills the list and names the user's servers again.
  std::vector<std::string> learned{"wss://mine.example"};
  for (int i = 0; i < 60; ++i) learned.push_back("wss://relay-" + std::to_string(i) + ".example");
  // The default and the three user servers take 4 of the 50 places, so 46 relays fit. mine.example
  // is already the user's and must not appear a second time as a learned server.
  env.servers.merge(learned);
  // The list is full by now, so peer.example finds no place.
  env.servers.receiveKnownServers(Json{"wss://mine.example", "wss://peer.example"});
  auto list = env.servers.servers();
  ASSERT_EQ(list.size(), 50u);
  // The order is the default, then the user's servers as they were added, then the learned ones.
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 5),
            (std::vector<std::string>{"wss://default.example", mine[0], mine[1], mine[2],
                                      "wss://relay-0.example"}));
  EXPECT_EQ(env.servers.userServers(), mine);
  // A reset forgets what the network taught but leaves the user's own servers.
  env.servers.resetKnownServers();
  EXPECT_EQ(env.servers.servers(),
            (std::vector<std::string>{"wss://default.example", mine[0], mine[1], mine[2]}));

  // Only the user's own entries can be removed, and a learned one the user
  // adds is then theirs alone.
  env.servers.merge({"wss://both.example", "wss://learned.example"});
  // Adding a learned server moves it to the user's entries. Removing it afterwards must therefore
  // drop it altogether, not turn it back into a learned one.
  ASSERT_TRUE(env.servers.addUserServer("wss://both.example"));
  // The URL is normalised before the lookup, so another spelling of the same server removes it.
  ASSERT_TRUE(env.servers.removeUserServer("wss://Both.example:443/"));
  // The default, a learned server and an unknown one are all refused with the same message.
  for (const char* other : {"wss://default.example", "wss://learned.example", "wss://never.example"}) {
    auto refused = env.servers.removeUserServer(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error(), std::string("not a server you added: ") + other);
  }
  EXPECT_EQ(env.servers.servers(), (std::vector<std::string>{"wss://default.example", mine[0], mine[1],
                                                             mine[2], "wss://learned.example"}));

  Preferences reopened(env.prefs.file());
  ServerList again(reopened, env.log);
  EXPECT_EQ(again.userServers(), mine);
  // The removal goes through a list read back from the file, and a third reader then checks that
  // it was saved too.
  ASSERT_TRUE(again.removeUserServer(mine[0]));
  Preferences reread(env.prefs.file());
  EXPECT_EQ(ServerList(reread, env.log).userServers(),
            std::vector<std::string>(mine.begin() + 1, mine.end()));
}

TEST(ServerList, TheUserIsToldWhatIsWrongWithAServer) {
  DiscoveryEnv env;
  // Adding and removing check the URL first and give the same message. The length row has a valid
  // scheme, so the message is about its length; a leading space is not trimmed, so that text fails
  // on its scheme.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "server URL is empty"},
      {"wss://" + std::string(251, 'a'), "server URL is longer than 256 characters"},
      {"http://relay.example", "server URL must start with ws:// or wss://"},
      {"WSS://relay.example", "server URL must start with ws:// or wss://"},
      {" wss://relay.example", "server URL must start with ws:// or wss://"},
      {"wss://", "server URL needs a host and a valid port"},
      {"ws://relay.example:99999", "server URL needs a host and a valid port"},
  };
  for (const auto& [url, error] : cases) {
    auto added = env.servers.addUserServer(url);
    ASSERT_FALSE(added) << url;
    EXPECT_EQ(added.error(), error);
    auto removed = env.servers.removeUserServer(url);
    ASSERT_FALSE(removed) << url;
    EXPECT_EQ(removed.error(), error);
  }
  EXPECT_EQ(env.servers.servers().size(), 1u);

  // The user's list is filled to its limit, so that the next new server is refused.
  for (std::size_t i = 0; i < kMaxUserServers; ++i)
    ASSERT_TRUE(env.servers.addUserServer("wss://u" + std::to_string(i) + ".example"));
  auto full = env.servers.addUserServer("wss://one-more.example");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "at most 20 servers can be added");
  // At the limit a URL that is already listed still succeeds, so the duplicate check comes before
  // the limit check. The default is accepted in the same way without becoming a user entry, and
  // the size stays put.
  EXPECT_TRUE(env.servers.addUserServer("wss://u0.example"));  // already there: nothing changes
  EXPECT_TRUE(env.servers.addUserServer("wss://default.example"));
  EXPECT_EQ(env.servers.userServers().size(), kMaxUserServers);
}

TEST(ServerList, PreferredServerIsStoredNormalisedOrRefused) {
  DiscoveryEnv env;
  env.servers.setPreferredServer("wss://Relay.example:443/");
  EXPECT_EQ(env.servers.preferredServer(), "wss://relay.example");
  // A refused URL is logged and leaves the earlier choice in place instead of clearing it.
  env.servers.setPreferredServer("http://relay.example");
  EXPECT_TRUE(env.logged("[discovery] invalid preferred server url"));
  EXPECT_EQ(env.servers.preferredServer(), "wss://relay.example");
  env.servers.clearPreferredServer();
  EXPECT_FALSE(env.servers.preferredServer());
}

TEST(ServerHealth, RealServerAndFailures) {
  // Started with one peer server, the real process is expected to report 2 nodes and 0 peers.
  test::DiscoveryServerProcess server({"--peer-server", "wss://other.example"});
  DiscoveryEnv env;
  // The scheme follows the server's own: wss is checked over https and ws over http.
  EXPECT_EQ(health_url("wss://relay.example"), "https://relay.example/health");
  EXPECT_EQ(health_url(server.url()), server.httpUrl() + "/health");

  auto online = run_task(check_health(server.url(), env.log));
  ASSERT_TRUE(online) << online.error();
  EXPECT_EQ(online->nodes, 2);
  EXPECT_EQ(online->peers, 0);

  FakeServer stub(
      {{"/health", [](SoupServerMessage* msg) { test::reply_json(msg, 200, R"({"status":"ok"})"); }}});
  // The stub's answer leaves out both counts, so they take their defaults of 1 node and 0 peers.
  auto defaults = run_task(check_health(stub.url(), env.log));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->nodes, 1);
  EXPECT_EQ(defaults->peers, 0);

  // Status 200 is not enough: a body that is not JSON makes the check fail, just as an unreachable
  // port does.
  FakeServer broken({{"/health", [](SoupServerMessage* msg) { test::reply_json(msg, 200, "<html>"); }}});
  EXPECT_FALSE(run_task(check_health(broken.url(), env.log)));
  EXPECT_FALSE(run_task(check_health("ws://127.0.0.1:1", env.log)));
  // Only the start of the line is compared, since the rest varies. The count of 2 covers the
  // broken and the unreachable server and shows that the two good checks logged no failure.
  EXPECT_EQ(
      std::count_if(env.lines.begin(), env.lines.end(),
                    [](const std::string& l) { return l.starts_with("[discovery] Health check failed "); }),
      2);
}

TEST(Location, CacheIsUsedForSevenDays) {
  DiscoveryEnv env;
  // One fixed time serves for both the stored stamps and the lookups, so the ages stay exact
  // however long the test runs.
  const std::int64_t now = now_ms();
  const std::int64_t day = 86400000;
  EXPECT_FALSE(cached_location(env.prefs, now));
  // Ages of 6 and 8 days lie on either side of the limit. A stamp that is absent or not a number
  // does not make the entry stale, but a coordinate stored as text, or no geo at all, makes it
  // unusable.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"geo":{"lat":1,"lng":2},"ts":)" + std::to_string(now - 6 * day) + "}", true},
      {R"({"geo":{"lat":1,"lng":2},"ts":)" + std::to_string(now - 8 * day) + "}", false},
      {R"({"geo":{"lat":1,"lng":2}})", true},
      {R"({"geo":{"lat":1,"lng":2},"ts":"yesterday"})", true},
      {R"({"geo":{"lat":"1","lng":2}})", false},
      {R"({"ts":1})", false},
      {"garbage", false},
  };
  for (const auto& [stored, usable] : cases) {
    (void)env.prefs.set(kGeoCacheKey, stored);
    EXPECT_EQ(cached_location(env.prefs, now).has_value(), usable) << stored;
  }
}

TEST(Location, IpLookupAnswersCachesOrYieldsNothing) {
  // The route captures these two by reference, so the test changes the next reply by assigning to
  // them. They are declared before the stub so that they outlive it.
  std::string answer;
  unsigned status = 200;
  FakeServer stub({{"/json/", [&](SoupServerMessage* msg) { test::reply_json(msg, status, answer); }}});
  DiscoveryEnv env;
  (void)env.prefs.set(kGeoServiceKey, stub.httpUrl() + "/");

  answer = R"({"status":"success","lat":52.52,"lon":13.40,"city":"x"})";
  auto found = run_task(locate(env.prefs));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (GeoPoint{52.52, 13.40}));
  // A successful lookup also stores its result, and the cache gives back the same point.
  EXPECT_EQ(cached_location(env.prefs, now_ms()), found);

  (void)env.prefs.remove(kGeoCacheKey);
  // Each answer fails for one reason: a failed status despite good coordinates, a latitude above
  // 90, a latitude given as text, and a body that is not JSON.
  for (const char* bad : {R"({"status":"fail","lat":1,"lon":2})", R"({"status":"success","lat":95,"lon":2})",
                          R"({"status":"success","lat":"1","lon":2})", "not json"}) {
    answer = bad;
    EXPECT_FALSE(run_task(locate(env.prefs))) << bad;
  }
  // The body is good this time, so it is the HTTP status alone that must cause the refusal.
  answer = R"({"status":"success","lat":1,"lon":2})";
  status = 500;
  EXPECT_FALSE(run_task(locate(env.prefs)));
  // The cache was emptied after the successful lookup, so an entry here would have come from one
  // of the failed ones.
  EXPECT_FALSE(env.prefs.get(kGeoCacheKey));
  EXPECT_TRUE(env.lines.empty());
}

}  // namespace
}  // namespace tessaryn::client
