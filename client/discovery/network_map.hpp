// NetworkMap: the discovery server's view of the federation (servers with
// their peer counts and locations) and of the peers online, as received in
// "network-map". Validation is structural and takes one pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/discovery/geo_point.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

inline constexpr std::size_t kMaxNetworkMapEntries = 5000;  // per list

struct NetworkMapServer {
  std::string url;
  Json peerCount;  // a number, kept as sent
  std::optional<GeoPoint> geo;
  std::optional<std::string> version;
};

struct NetworkMapPeer {
  std::string peerId;
  std::string displayName;
  std::string fingerprint;
  std::string serverUrl;
  std::optional<GeoPoint> geo;
};

struct NetworkMap {
  std::vector<NetworkMapServer> servers;
  std::vector<NetworkMapPeer> peers;

  Json toJson() const;
  // None when any rule breaks: lists over 5 000 entries, a missing or
  // mistyped field, a missing geo key (null is fine). Other keys are ignored.
  static std::optional<NetworkMap> fromJson(const Json& topology);
};

}  // namespace tessaryn::client
