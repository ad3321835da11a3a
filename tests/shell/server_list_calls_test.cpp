// The server list on a real engine's bridge: the user adds and removes
// servers of their own, which outlive forgetting the learned ones and a
// restart; bad addresses are refused with the reason.
#include <gtest/gtest.h>

#include "tests/support/engine_process.hpp"

namespace tessaryn::test {
namespace {

using Urls = std::vector<std::string>;

// One engine starts with a stored list of learned servers and goes through adding, refusing,
// resetting, restarting and removing in turn, each step building on the list the last one left.
// Lists are compared whole, so their order is checked too: the fallback first, then the user's own
// in the order added, then the learned ones.
Urls urls(const Json& listing, const char* field) { return listing[field].get<Urls>(); }

TEST(ServerListCalls, TheUserAddsAndRemovesServersOfTheirOwn) {
  EngineOptions options("sabine");
  // Learned by an earlier run: the plain ws:// one is no longer used.
  options.preferences["tessaryn:known-servers"] =
      R"(["wss://learned.example", "ws://plain-learned.example"])";
  EngineProcess engine(options);
  ASSERT_TRUE(engine.started());
  BridgeClient& bridge = engine.bridge();
  const std::string fallback = "ws://127.0.0.1:9";

  Json listing = bridge.ok("servers.list");
  EXPECT_EQ(urls(listing, "servers"), (Urls{fallback, "wss://learned.example"}));
  EXPECT_EQ(urls(listing, "userAdded"), Urls{});
  EXPECT_TRUE(listing["preferred"].is_null());

  bridge.ok("servers.add", {{"url", "ws://192.168.7.7:9000"}});
  listing = bridge.ok("servers.add", {{"url", "wss://Mine.example:443/ws"}});
  // The second address is stored in normal form: the host in lower case, without the default port
  // 443 and without the path. Port 9000 is not a default and stays.
  const Urls mine{"ws://192.168.7.7:9000", "wss://mine.example"};
  EXPECT_EQ(urls(listing, "servers"), (Urls{fallback, mine[0], mine[1], "wss://learned.example"}));
  EXPECT_EQ(urls(listing, "userAdded"), mine);

  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json{{"url", ""}}, "server URL is empty"},
      {Json{{"url", "https://relay.example"}}, "server URL must start with ws:// or wss://"},
      {Json{{"url", "wss://" + std::string(251, 'a')}}, "server URL is longer than 256 characters"},
      {Json{{"url", "ws://relay.example:99999"}}, "server URL needs a host and a valid port"},
      {Json::object(), "invalid args `url` for `servers.add`: expected a string"},
  };
  for (const auto& [args, error] : refusals) EXPECT_EQ(bridge.err("servers.add", args), error) << args.dump();
  // Only the user's own servers can be removed one by one; a learned one and the fallback are both
  // refused.
  EXPECT_EQ(bridge.err("servers.remove", {{"url", "wss://learned.example"}}),
            "not a server you added: wss://learned.example");
  EXPECT_EQ(bridge.err("servers.remove", {{"url", fallback}}), "not a server you added: " + fallback);

  listing = bridge.ok("servers.resetKnown");
  EXPECT_EQ(urls(listing, "servers"), (Urls{fallback, mine[0], mine[1]}));

  // The bridge is fetched anew below, as the earlier reference was taken before the restart.
  ASSERT_TRUE(engine.restart());
  listing = engine.bridge().ok("servers.list");
  EXPECT_EQ(urls(listing, "userAdded"), mine);
  // The trailing slash is not in the stored address, so removal has to normalize its argument as
  // adding does.
  listing = engine.bridge().ok("servers.remove", {{"url", "ws://192.168.7.7:9000/"}});
  EXPECT_EQ(urls(listing, "servers"), (Urls{fallback, mine[1]}));
  EXPECT_EQ(urls(listing, "userAdded"), Urls{mine[1]});
}

}  // namespace
}  // namespace tessaryn::test
