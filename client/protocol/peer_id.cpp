// Peer ID checks; see peer_id.hpp.
#include "client/protocol/peer_id.hpp"

#include <algorithm>
#include <cctype>

namespace tessaryn::client {

// Tests length and digits before lower-casing, so 63 digits or a "g" among 64 characters give
// nothing.
std::optional<std::string> normalize_peer_id(std::string_view text) {
  if (text.size() != kPeerIdLength) return std::nullopt;
  // The parameter is unsigned because std::isxdigit is undefined for the negative values a plain
  // char may hold.
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
    return std::nullopt;
  return lower_hex(std::string(text));
}

std::string lower_hex(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace tessaryn::client
