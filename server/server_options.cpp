// Command-line parsing of tessaryn-discovery; see server_options.hpp.
#include "server/server_options.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <sstream>

#include "core/app/bounded_json.hpp"

namespace tessaryn::discovery {
namespace {

std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string check_geo(const std::string& text) {
  auto comma = text.find(',');
  if (comma == std::string::npos) return "expected LAT,LNG";
  auto lat = parse_number(std::string_view(text).substr(0, comma));
  auto lng = parse_number(std::string_view(text).substr(comma + 1));
  if (!lat || !lng) return "expected two numbers LAT,LNG";
  if (*lat < -90 || *lat > 90 || *lng < -180 || *lng > 180) return "latitude or longitude out of range";
  return "";
}

GeoPoint geo_from(const std::string& text) {
  auto comma = text.find(',');
  return GeoPoint{*parse_number(std::string_view(text).substr(0, comma)),
                  *parse_number(std::string_view(text).substr(comma + 1))};
}

std::string check_ws_url(const std::string& text) {
  const bool scheme_ok = text.starts_with("ws://") || text.starts_with("wss://");
  if (!scheme_ok || text.size() > 256 || text.ends_with("://")) return "expected a ws:// or wss:// URL";
  return "";
}

bool is_ice_server(const Json& entry) {
  if (!entry.is_object()) return false;
  auto urls = entry.find("urls");
  if (urls == entry.end()) return false;
  if (urls->is_string()) return true;
  if (!urls->is_array() || urls->empty()) return false;
  for (const auto& url : *urls)
    if (!url.is_string()) return false;
  return true;
}

std::string check_ice_servers(const std::string& text) {
  auto parsed = parse_bounded_json(text);
  if (!parsed) return "not JSON: " + parsed.error();
  if (!parsed->is_array()) return "expected a JSON list";
  for (const auto& entry : *parsed)
    if (!is_ice_server(entry)) return "every entry needs \"urls\" (a text or a list of texts)";
  return "";
}

}  // namespace

std::variant<ServerOptions, OptionsExit> parse_server_options(int argc, char** argv) {
  ServerOptions options;
  std::string geo_text;
  std::string ice_text;
  CLI::App app{"tessaryn-discovery: introduces Tessaryn peers to each other and relays their signaling."};
  app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free port")
      ->capture_default_str();
  app.add_option("--bind", options.bind, "address to listen on")->capture_default_str();
  app.add_option("--public-url", options.public_url,
                 "URL under which this server appears in the network map (default ws://BIND:PORT)")
      ->check(check_ws_url);
  app.add_option("--geo", geo_text, "this server's location as LAT,LNG in degrees")->check(check_geo);
  app.add_option("--ice-servers", ice_text,
                 "JSON list of ICE servers handed to clients, e.g. "
                 "'[{\"urls\":\"stun:stun.example.org:3478\"}]' (default: none)")
      ->check(check_ice_servers);
  app.add_option("--peer-server", options.peer_servers, "another discovery server to list in the map (repeatable)")
      ->check(check_ws_url);
  app.add_option("--ping-interval-ms", options.ping_interval_ms, "interval of pings; silent connections are dropped")
      ->check(CLI::Range(10u, 3600000u))
      ->capture_default_str();
  app.add_option("--auth-timeout-ms", options.auth_timeout_ms,
                 "time a connection has to register and prove its key")
      ->check(CLI::Range(10u, 3600000u))
      ->capture_default_str();
  app.add_option("--map-interval-ms", options.map_interval_ms, "network-map changes are batched this long")
      ->check(CLI::Range(0u, 60000u))
      ->capture_default_str();
  app.add_option("--max-connections-per-address", options.max_connections_per_address,
                 "open connections allowed from one remote address")
      ->check(CLI::Range(1u, 1000000u))
      ->capture_default_str();
  app.add_option("--max-peers", options.max_peers, "registered connections the server holds")
      ->check(CLI::Range(1u, 10000000u))
      ->capture_default_str();
  app.add_option("--max-messages-per-second", options.messages_per_second, "sustained messages per connection")
      ->check(CLI::Range(0.1, 1e6))
      ->capture_default_str();
  app.add_option("--message-burst", options.message_burst, "messages a connection may send at once above the rate")
      ->check(CLI::Range(1u, 1000000u))
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(e, out, err);
    // Usage errors exit with 2, as command-line tools customarily do.
    return OptionsExit{status == 0 ? 0 : 2, out.str() + err.str()};
  }
  if (!geo_text.empty()) options.geo = geo_from(geo_text);
  if (!ice_text.empty()) options.ice_servers = parse_bounded_json(ice_text).value();
  return options;
}

}  // namespace tessaryn::discovery
