// Command-line parsing of tessaryn-discovery; see server_options.hpp.
#include "server/server_options.hpp"

#include <CLI/CLI.hpp>
#include <fstream>
#include <sstream>

#include "core/app/bounded_json.hpp"
#include "server/number_text.hpp"

namespace tessaryn::discovery {
namespace {

// Turns argv, and a config file if one is named, into ServerOptions or into an exit status with
// text to print. The check_ functions run as CLI11 validators inside app.parse: an empty string
// accepts the value, other text is the complaint shown to the user. Location, ICE servers and
// Redis address are kept as raw text until parsing has succeeded, and are then converted without
// error handling because the validators have accepted the same text. A CLI11 error from parsing
// and the TURN checks made after it end in the same catch block.
std::string check_geo(const std::string& text) {
  auto comma = text.find(',');
  if (comma == std::string::npos) return "expected LAT,LNG";
  auto lat = parse_number<double>(std::string_view(text).substr(0, comma));
  auto lng = parse_number<double>(std::string_view(text).substr(comma + 1));
  if (!lat || !lng) return "expected two numbers LAT,LNG";
  if (*lat < -90 || *lat > 90 || *lng < -180 || *lng > 180) return "latitude or longitude out of range";
  return "";
}

// Only for text that check_geo accepted: both numbers are dereferenced without a test. The split
// at the first comma must stay the same as there. "52.5,13.4" gives lat 52.5 and lng 13.4.
GeoPoint geo_from(const std::string& text) {
  auto comma = text.find(',');
  return GeoPoint{*parse_number<double>(std::string_view(text).substr(0, comma)),
                  *parse_number<double>(std::string_view(text).substr(comma + 1))};
}

std::string check_ws_url(const std::string& text) {
  const bool scheme_ok = text.starts_with("ws://") || text.starts_with("wss://");
  if (!scheme_ok || text.size() > 256 || text.ends_with("://")) return "expected a ws:// or wss:// URL";
  return "";
}

// "urls" may be one text or a non-empty list of texts; a single element of another type refuses
// the entry. Other fields, such as a username, are not looked at and pass through.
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

// An empty list passes, since there is no entry to refuse. The parsed value is dropped here;
// parse_server_options parses the text again once all options are accepted.
std::string check_ice_servers(const std::string& text) {
  auto parsed = parse_bounded_json(text);
  if (!parsed) return "not JSON: " + parsed.error();
  if (!parsed->is_array()) return "expected a JSON list";
  for (const auto& entry : *parsed)
    if (!is_ice_server(entry)) return "every entry needs \"urls\" (a text or a list of texts)";
  return "";
}

std::string check_redis_url(const std::string& text) {
  auto address = parse_redis_url(text);
  return address ? "" : address.error();
}

std::string check_turn_url(const std::string& text) {
  // The || binds tighter than ?:, so either prefix yields the empty string that means accepted.
  return text.starts_with("turn:") || text.starts_with("turns:") ? "" : "expected a turn: or turns: URL";
}

// The first line of the file, without its line end.
std::optional<std::string> read_secret(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  // No value means the file could not be opened or holds nothing at all. A file whose first line
  // is blank gives an empty string instead, so the caller has to test for both.
  if (!file || !std::getline(file, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Trailing spaces and carriage returns are gone by now, so "abc \r\n" gives "abc". Leading
  // spaces stay part of the secret.
  return line;
}

}  // namespace

std::variant<ServerOptions, OptionsExit> parse_server_options(int argc, char** argv) {
  ServerOptions options;
  // CLI11 keeps references to these variables and writes to them during app.parse, so they must
  // live at least until then.
  std::string geo_text;
  std::string ice_text;
  CLI::App app{"tessaryn-discovery: introduces Tessaryn peers to each other and relays their signaling."};
  // The bound comes from the type: a number that does not fit a 16-bit port is refused when CLI11
  // converts it. capture_default_str copies the value the field holds now, so the defaults must be
  // in place before this call.
  app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free port")->capture_default_str();
  app.add_option("--bind", options.bind, "address to listen on")->capture_default_str();
  app.add_option("--public-url", options.public_url,
                 "URL under which this server appears in the network map (default ws://BIND:PORT)")
      ->check(check_ws_url);
  app.add_option("--geo", geo_text, "this server's location as LAT,LNG in degrees")->check(check_geo);
  app.add_option("--ice-servers", ice_text,
                 "JSON list of ICE servers handed to clients, e.g. "
                 "'[{\"urls\":\"stun:stun.example.org:3478\"}]' (default: none)")
      ->check(check_ice_servers);
  app.add_option("--peer-server", options.peer_servers,
                 "another discovery server to list in the map (repeatable)")
      ->check(check_ws_url);
  app.add_option("--ping-interval-ms", options.ping_interval_ms,
                 "interval of pings; silent connections are dropped")
      ->check(CLI::Range(10u, 3600000u))
      ->capture_default_str();
  app.add_option("--auth-timeout-ms", options.auth_timeout_ms,
                 "time a connection has to register and prove its key")
      ->check(CLI::Range(10u, 3600000u))
      ->capture_default_str();
  // Unlike the other two intervals, this one may be 0.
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
  app.add_option("--max-messages-per-second", options.messages_per_second,
                 "sustained messages per connection")
      ->check(CLI::Range(0.1, 1e6))
      ->capture_default_str();
  app.add_option("--message-burst", options.message_burst,
                 "messages a connection may send at once above the rate")
      ->check(CLI::Range(1u, 1000000u))
      ->capture_default_str();

  std::string redis_text;
  std::string turn_secret_file;
  app.add_option("--redis", redis_text,
                 "federate with the servers sharing this Redis: redis://[[user]:password@]host[:port][/db]")
      ->check(check_redis_url);
  // The option is kept so that --turn-secret-file can exclude it. Giving both is a usage error,
  // which leaves one source for the secret.
  auto* secret =
      app.add_option("--turn-secret", options.turn_secret,
                     "coturn's static-auth-secret: hand out time-limited TURN credentials "
                     "(prefer --turn-secret-file or --config: the command line is visible to every user)");
  // ExistingFile only establishes that the path names a file; whether it can be read and holds a
  // secret is settled after parsing.
  app.add_option("--turn-secret-file", turn_secret_file, "file whose first line is the TURN secret")
      ->check(CLI::ExistingFile)
      ->excludes(secret);
  app.add_option("--turn-url", options.turn_urls,
                 "TURN server URL handed out with the credentials (repeatable)")
      ->check(check_turn_url);
  // From one minute to seven days (7 * 86400 = 604800); the default of 86400 is one day.
  app.add_option("--turn-ttl-s", options.turn_ttl_s, "lifetime of a TURN credential in seconds")
      ->check(CLI::Range(60u, 604800u))
      ->capture_default_str();
  // The empty default name means no file is read unless --config is given. An option set on the
  // command line wins over the same option in the file, and values from the file go through the
  // same checks.
  app.set_config("--config", "", "read options from this file (lines of option = value)");

  // The checks after app.parse throw CLI11's own error type, so they are reported exactly like a
  // mistyped option.
  try {
    app.parse(argc, argv);
    if (!turn_secret_file.empty()) {
      auto text = read_secret(turn_secret_file);
      if (!text || text->empty())
        throw CLI::ValidationError("--turn-secret-file", "no secret on its first line");
      options.turn_secret = *text;
    }
    const bool has_secret = !options.turn_secret.empty();
    // Both or neither: a secret without a URL fails, and so does a URL without a secret. This has
    // to follow the reading of the secret file, or a secret given that way would count as absent.
    if (has_secret != !options.turn_urls.empty())
      throw CLI::ValidationError("--turn-url", "TURN needs both a secret and at least one --turn-url");
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    // exit() writes to the two streams instead of the console, so the caller decides where the
    // text goes. A request for help also arrives here as an exception, with status 0.
    const int status = app.exit(e, out, err);
    // Usage errors exit with 2, as command-line tools customarily do.
    return OptionsExit{status == 0 ? 0 : 2, out.str() + err.str()};
  }
  // Empty text means the option was not given, as the validators refuse an empty value; the field
  // then keeps its default.
  if (!geo_text.empty()) options.geo = geo_from(geo_text);
  if (!ice_text.empty()) options.ice_servers = parse_bounded_json(ice_text).value();
  if (!redis_text.empty()) options.redis = parse_redis_url(redis_text).value();
  return options;
}

}  // namespace tessaryn::discovery
