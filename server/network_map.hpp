// The "network-map" message: this server and the servers it knows, and the
// peers proven here. Clients drop messages over 65 536 UTF-16 units and maps
// over 5 000 entries per list, so the text is cut to fit both limits.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/app/json.hpp"

namespace tessaryn::discovery {

inline constexpr std::size_t kMaxMessageLength = 65536;  // UTF-16 units, both directions
inline constexpr std::size_t kMaxMapEntries = 5000;

struct MapServer {
  std::string url;
  std::size_t peer_count = 0;
  Json geo;             // {lat, lng} or null
  std::string version;  // empty: left out
};

struct MapPeer {
  std::string peer_id;
  std::string display_name;
  std::string server_url;
  Json geo;  // {lat, lng} or null
};

// Entries past either limit are left out, servers before peers, in the given order.
std::string network_map_message(const std::vector<MapServer>& servers, const std::vector<MapPeer>& peers);

}  // namespace tessaryn::discovery
