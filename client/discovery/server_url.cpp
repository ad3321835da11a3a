// Server URL parsing over GLib's GUri; see server_url.hpp.
#include "client/discovery/server_url.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cctype>

#include "client/runtime/glib_ptr.hpp"

namespace tessaryn::client {
namespace {

struct ParsedUrl {
  bool secure;
  std::string host;  // lower case; IPv6 in brackets
  int port;          // -1 when none was written
};

std::optional<ParsedUrl> parse(std::string_view url) {
  // The length is checked first, so overlong text is neither copied nor handed to GUri.
  if (url.size() > kMaxServerUrlLength) return std::nullopt;
  const bool secure = url.starts_with("wss://");
  if (!secure && !url.starts_with("ws://")) return std::nullopt;
  // Read as http(s), which GUri knows the default ports of.
  const std::string as_http = (secure ? "https" : "http") + std::string(url.substr(secure ? 3 : 2));
  GUri* uri = g_uri_parse(as_http.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  // The host text belongs to uri, so it is copied into the string before the unref below. GUri
  // gives -1 for a port that wasn't written.
  ParsedUrl parsed{secure, host ? host : "", g_uri_get_port(uri)};
  g_uri_unref(uri);
  if (parsed.host.empty()) return std::nullopt;
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(parsed.host.begin(), parsed.host.end(), parsed.host.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (parsed.host.find(':') != std::string::npos) parsed.host = "[" + parsed.host + "]";
  return parsed;
}

// "172." followed by a number from 16 to 31 and a dot, as text.
bool in_172_private_range(std::string_view host) {
  for (int second = 16; second <= 31; ++second)
    if (host.starts_with("172." + std::to_string(second) + ".")) return true;
  return false;
}

// ::1 and fc00::/7, the unique local addresses, for a host in brackets.
bool is_local_ipv6(std::string_view host) {
  if (!host.starts_with("[") || !host.ends_with("]")) return false;
  const std::string inner(host.substr(1, host.size() - 2));
  auto address = GObjectRef<GInetAddress>::adopt(g_inet_address_new_from_string(inner.c_str()));
  // Bracketed text that isn't an IP address gives no object, and the host then counts as not
  // local.
  if (!address) return false;
  // The family is tested first, since the byte test below only has meaning for IPv6. Masking with
  // 0xfe ignores the lowest bit, so first bytes 0xfc and 0xfd both match, which is the /7.
  return g_inet_address_get_family(address.get()) == G_SOCKET_FAMILY_IPV6 &&
         (g_inet_address_get_is_loopback(address.get()) ||
          (g_inet_address_to_bytes(address.get())[0] & 0xfe) == 0xfc);
}

}  // namespace

bool is_valid_server_url(std::string_view url) { return parse(url).has_value(); }

std::optional<std::string> normalise_server_url(std::string_view url) {
  auto parsed = parse(url);
  if (!parsed) return std::nullopt;
  const int default_port = parsed->secure ? 443 : 80;
  // Rebuilt from scheme, host and port alone, so path and query disappear and ServerList can
  // compare servers as plain text.
  std::string out = (parsed->secure ? "wss://" : "ws://") + parsed->host;
  if (parsed->port != -1 && parsed->port != default_port) out += ":" + std::to_string(parsed->port);
  return out;
}

bool is_local_server_url(std::string_view url) {
  auto parsed = parse(url);
  if (!parsed) return false;
  // The host is already lower case and has IPv6 in brackets, which the text comparisons and
  // is_local_ipv6 rely on.
  const std::string& host = parsed->host;
  return host == "localhost" || host.starts_with("127.") || host.starts_with("192.168.") ||
         host.starts_with("10.") || in_172_private_range(host) || is_local_ipv6(host);
}

}  // namespace tessaryn::client
