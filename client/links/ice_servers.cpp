// Translates ICE server descriptions into webrtcbin's URI forms:
// "stun:host:port" → "stun://host:port" (webrtcbin takes one STUN server),
// "turn(s):host:port?transport=…" → "turn(s)://user:pass@host:port?…".
// Entries that are not understood are skipped.
#include "client/links/ice_servers.hpp"

#include <glib.h>

#include "client/links/gst_ptr.hpp"
#include "client/runtime/logger.hpp"

namespace tessaryn::client {
namespace {

// Two process-wide values, the server list and the permitted host addresses, sit in one object
// that the setters overwrite. currentRtcConfig reads both afresh on each call and passes every
// string URL to add_url, which sorts it by scheme into the configuration being built. The result
// is a separate value, so a later setter call does not alter a configuration already returned.
struct Settings {
  Json servers = Json::array();
  std::vector<std::string> host_addresses;
};

Settings& settings() {
  // Built on first use, so callers need no initialisation order.
  static Settings s;
  return s;
}

std::string escaped(const std::string& text) {
  // Percent-encodes reserved characters, so a ':' or '@' inside a credential cannot be taken for a
  // separator of the URI.
  GCharPtr out(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return out.get();
}

std::string text_field(const Json& entry, const char* key) {
  return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : "";
}

void add_url(const std::string& url, const Json& entry, RtcConfig& config) {
  const auto colon = url.find(':');
  // Turns away text without a colon and a bare "stun:", where colon is 4 and the size 5.
  if (colon == std::string::npos || colon + 1 >= url.size()) return;
  const std::string scheme = url.substr(0, colon);
  const std::string rest = url.substr(colon + 1);
  if (scheme == "stun" || scheme == "stuns") {
    // The first STUN entry in list order wins; later ones are ignored.
    if (!config.stun_server) config.stun_server = "stun://" + rest;
  } else if (scheme == "turn" || scheme == "turns") {
    const std::string user = text_field(entry, "username");
    const std::string credential = text_field(entry, "credential");
    const std::string auth = user.empty() ? "" : escaped(user) + ":" + escaped(credential) + "@";
    config.turn_servers.push_back(scheme + "://" + auth + rest);
  }
}

}  // namespace

void setIceServers(const Json& servers) {
  // Anything but an array empties the list instead of keeping the old one.
  settings().servers = servers.is_array() ? servers : Json::array();
  logger().webrtc.info("ICE servers updated: " + std::to_string(settings().servers.size()) + " server(s)");
}

const Json& iceServers() { return settings().servers; }

void setIceHostAddresses(std::vector<std::string> addresses) {
  settings().host_addresses = std::move(addresses);
}

RtcConfig currentRtcConfig() {
  RtcConfig config;
  config.local_addresses = settings().host_addresses;
  for (const auto& entry : settings().servers) {
    if (!entry.is_object() || !entry.contains("urls")) continue;
    const Json& urls = entry["urls"];
    if (urls.is_string()) add_url(urls.get<std::string>(), entry, config);
    if (!urls.is_array()) continue;
    for (const auto& url : urls)
      if (url.is_string()) add_url(url.get<std::string>(), entry, config);
  }
  return config;
}

}  // namespace tessaryn::client
