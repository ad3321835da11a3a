// Peer IDs as this side writes them: 64 hexadecimal digits, lower-case.
// Peers and callers may give them in either case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaryn::client {

inline constexpr std::size_t kPeerIdLength = 64;

// The lower-case form of a 64-digit hex text; nothing for anything else.
std::optional<std::string> normalize_peer_id(std::string_view text);
// Hex text in lower case (keys and peer IDs compare equal in either case).
std::string lower_hex(std::string text);
// How log lines name a peer: the first eight characters of its ID.
inline std::string short_peer_id(std::string_view peerId) { return std::string(peerId.substr(0, 8)); }

}  // namespace tessaryn::client
