// Parsing a redis:// URL; see redis_address.hpp.
#include "server/redis_address.hpp"

#include <string_view>

#include "server/number_text.hpp"

namespace tessaryn::discovery {
Result<RedisAddress> parse_redis_url(const std::string& url) {
  constexpr std::string_view kScheme = "redis://";
  if (!url.starts_with(kScheme)) return fail("expected redis://[[user]:password@]host[:port][/db]");
  RedisAddress address;
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find('/'));
  const std::string_view path = rest.substr(authority.size());
  // The last '@' separates the host, so a password may itself contain one.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // The first colon splits, so later ones belong to the password. Without a colon the whole text
    // is the user.
    const auto colon = userinfo.find(':');
    address.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) address.password = std::string(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed [ in the host");
    // Stored without brackets, as the connection needs it; display puts them back when the host
    // contains a colon.
    address.host = std::string(authority.substr(1, close - 1));
    if (authority.size() > close + 1) {
      if (authority[close + 1] != ':') return fail("expected :port after the host");
      port_text = authority.substr(close + 2);
    }
  } else {
    const auto colon = authority.rfind(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (address.host.empty()) return fail("no host");
  if (!port_text.empty()) {
    auto port = parse_number<int>(port_text);
    if (!port || *port < 1 || *port > 65535) return fail("invalid port");
    address.port = *port;
  }
  // A lone "/" has size 1 and leaves database 0.
  if (path.size() > 1) {
    auto database = parse_number<int>(path.substr(1));
    if (!database || *database < 0) return fail("invalid database number");
    address.database = *database;
  }
  address.display = "redis://" +
                    (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                    ":" + std::to_string(address.port) + "/" + std::to_string(address.database);
  return address;
}

}  // namespace tessaryn::discovery
