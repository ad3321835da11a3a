// Building the network-map text; see network_map.hpp.
#include "server/network_map.hpp"

#include "core/app/bounded_json.hpp"
#include "core/app/utf16.hpp"

namespace tessaryn::discovery {
namespace {

constexpr std::string_view kHead = R"({"type":"network-map","topology":{"servers":[)";
constexpr std::string_view kMiddle = R"(],"peers":[)";
constexpr std::string_view kTail = "]}}";

Json server_entry(const MapServer& server) {
  Json entry = {{"url", server.url}, {"peerCount", server.peer_count}, {"geo", server.geo}};
  if (!server.version.empty()) entry["version"] = server.version;
  return entry;
}

Json peer_entry(const MapPeer& peer) {
  // The fingerprint is the last six characters of the peer ID.
  return {{"peerId", peer.peer_id},
          {"displayName", peer.display_name},
          {"fingerprint", peer.peer_id.substr(peer.peer_id.size() - 6)},
          {"serverUrl", peer.server_url},
          {"geo", peer.geo}};
}

// Appends entries while they fit in budget (UTF-16 units), reserving `reserve`
// units for what must still follow.
template <class Entry, class ToJson>
void append_list(std::string& text, std::size_t& used, std::size_t reserve, const std::vector<Entry>& entries,
                 ToJson to_json) {
  std::size_t count = 0;
  for (const auto& entry : entries) {
    if (count == kMaxMapEntries) return;
    std::string item = dump_json(to_json(entry));
    const std::size_t cost = utf16_length(item) + (count > 0 ? 1 : 0);
    if (used + cost + reserve > kMaxMessageLength) return;
    if (count > 0) text += ',';
    text += item;
    used += cost;
    ++count;
  }
}

}  // namespace

std::string network_map_message(const std::vector<MapServer>& servers, const std::vector<MapPeer>& peers) {
  std::string text(kHead);
  std::size_t used = kHead.size();
  append_list(text, used, kMiddle.size() + kTail.size(), servers, server_entry);
  text += kMiddle;
  used += kMiddle.size();
  append_list(text, used, kTail.size(), peers, peer_entry);
  text += kTail;
  return text;
}

}  // namespace tessaryn::discovery
