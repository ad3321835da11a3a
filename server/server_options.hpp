// What tessaryn-discovery is told on its command line, with defaults that
// suit a single self-hosted node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app/json.hpp"
#include "server/redis_address.hpp"

namespace tessaryn::discovery {

struct GeoPoint {
  double lat = 0;
  double lng = 0;
};

struct ServerOptions {
  std::uint16_t port = 8787;
  std::string bind = "127.0.0.1";
  std::string public_url;  // empty: ws://BIND:PORT once listening
  std::optional<GeoPoint> geo;
  Json ice_servers = Json::array();
  std::vector<std::string> peer_servers;
  unsigned ping_interval_ms = 30000;
  unsigned auth_timeout_ms = 10000;  // register and prove the key within this
  unsigned map_interval_ms = 500;    // network-map changes are coalesced this long
  unsigned max_connections_per_address = 64;
  unsigned max_peers = 10000;         // registered connections, proven or not
  double messages_per_second = 100;   // sustained rate per connection
  unsigned message_burst = 400;       // burst above that rate
  std::optional<RedisAddress> redis;  // federate through it; none: a single node
  std::string turn_secret;            // with turn_urls: hand out TURN credentials
  std::vector<std::string> turn_urls;
  unsigned turn_ttl_s = 86400;  // lifetime of a TURN credential
};

// Parses argv (and the file named by --config, whose lines are
// "option = value" without the dashes). A value means "run"; an error carries the exit status and
// the text to print (help goes to stdout with status 0).
struct OptionsExit {
  int status;
  std::string text;
};
std::variant<ServerOptions, OptionsExit> parse_server_options(int argc, char** argv);

}  // namespace tessaryn::discovery
