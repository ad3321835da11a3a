// The rules for discovery server URLs: which texts are valid, their
// normalised form (scheme, lower-case host, port only when not the default)
// and which name a local or private-network host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaryn::client {

inline constexpr std::size_t kMaxServerUrlLength = 256;

// At most 256 characters, "ws://" or "wss://" (case-sensitive), and a
// non-empty host when read as an http/https URL.
bool is_valid_server_url(std::string_view url);

// "wss://Relay-A:443/path?x=1" → "wss://relay-a"; none when invalid.
std::optional<std::string> normalise_server_url(std::string_view url);

// "localhost", 127/8, 10/8, 172.16/12 and 192.168/16 hosts, tested on the
// beginning of the lower-case host text, and ::1 and fc00::/7; false for
// invalid URLs.
bool is_local_server_url(std::string_view url);

}  // namespace tessaryn::client
