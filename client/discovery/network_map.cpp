// Network map validation and JSON form; see network_map.hpp.
#include "client/discovery/network_map.hpp"

namespace tessaryn::client {
namespace {

// Reads a text field; false when missing or not text.
bool read_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The geo key must be present: null, or a GeoPoint.
bool read_geo(const Json& object, std::optional<GeoPoint>& out) {
  auto it = object.find("geo");
  if (it == object.end()) return false;
  // A null leaves out untouched, which in a freshly made entry means no location; a missing key
  // failed one line earlier.
  if (it->is_null()) return true;
  out = geo_point_from_json(*it);
  // A geo that is present but unreadable fails the entry; it isn't downgraded to an unknown
  // location.
  return out.has_value();
}

// None for any broken rule, and read_list then gives up on the whole list, so one bad server
// rejects the map.
std::optional<NetworkMapServer> server_from(const Json& entry) {
  NetworkMapServer server;
  if (!entry.is_object() || !read_text(entry, "url", server.url) || !read_geo(entry, server.geo))
    return std::nullopt;
  auto count = entry.find("peerCount");
  if (count == entry.end() || !count->is_number()) return std::nullopt;
  // Copied as Json rather than converted to a C++ number, so toJson writes an integer back as an
  // integer.
  server.peerCount = *count;
  // The version may be absent, but a present one must be text: null is refused here, unlike for
  // geo.
  if (auto version = entry.find("version"); version != entry.end()) {
    if (!version->is_string()) return std::nullopt;
    server.version = version->get<std::string>();
  }
  return server;
}

std::optional<NetworkMapPeer> peer_from(const Json& entry) {
  NetworkMapPeer peer;
  if (!entry.is_object() || !read_text(entry, "peerId", peer.peerId) ||
      !read_text(entry, "displayName", peer.displayName) ||
      !read_text(entry, "fingerprint", peer.fingerprint) || !read_text(entry, "serverUrl", peer.serverUrl) ||
      !read_geo(entry, peer.geo))
    return std::nullopt;
  return peer;
}

// Shared by both lists, with read turning one item into an optional Entry. It is all or nothing:
// the first unreadable item ends the pass with false, and out may then hold the items before it,
// so the caller must discard it.
template <class Entry, class Read>
bool read_list(const Json& topology, const char* key, std::vector<Entry>& out, Read read) {
  auto list = topology.find(key);
  // The size is checked before reserve, so a received list can't make it allocate for more than
  // 5000 entries. Exactly 5000 passes, 5001 fails, and an empty array is valid.
  if (list == topology.end() || !list->is_array() || list->size() > kMaxNetworkMapEntries) return false;
  out.reserve(list->size());
  for (const auto& item : *list) {
    auto entry = read(item);
    if (!entry) return false;
    out.push_back(std::move(*entry));
  }
  return true;
}

// Writes null instead of leaving the key out, because read_geo refuses an entry without it.
Json geo_json(const std::optional<GeoPoint>& geo) { return geo ? to_json(*geo) : Json(nullptr); }

}  // namespace

std::optional<NetworkMap> NetworkMap::fromJson(const Json& topology) {
  NetworkMap map;
  if (!topology.is_object() || !read_list(topology, "servers", map.servers, server_from) ||
      !read_list(topology, "peers", map.peers, peer_from))
    return std::nullopt;
  return map;
}

Json NetworkMap::toJson() const {
  Json out = {{"servers", Json::array()}, {"peers", Json::array()}};
  for (const auto& s : servers) {
    Json entry = {{"url", s.url}, {"peerCount", s.peerCount}, {"geo", geo_json(s.geo)}};
    // Left out when there is none: server_from accepts a missing version but not a null one.
    if (s.version) entry["version"] = *s.version;
    out["servers"].push_back(std::move(entry));
  }
  for (const auto& p : peers)
    out["peers"].push_back({{"peerId", p.peerId},
                            {"displayName", p.displayName},
                            {"fingerprint", p.fingerprint},
                            {"serverUrl", p.serverUrl},
                            {"geo", geo_json(p.geo)}});
  return out;
}

}  // namespace tessaryn::client
