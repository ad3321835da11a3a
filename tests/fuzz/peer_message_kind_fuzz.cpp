// Fuzz target: the field rules of every peer-message kind. The first byte
// picks the kind, the rest is the message's JSON; the rule, and for a message
// that keeps it the normal form and the replay keys, must never throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/protocol/peer_message_catalogue.hpp"
#include "core/app/bounded_json.hpp"

namespace {
const std::string kPeer = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaryn;
  if (size == 0) return 0;
  const auto kinds = client::peer_message_kinds();
  const client::PeerMessageKind& kind = kinds[data[0] % kinds.size()];
  auto parsed = parse_bounded_json(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!parsed || !parsed->is_object()) return 0;
  Json message = std::move(*parsed);
  message["type"] = std::string(kind.type);
  if (!kind.valid(message, kPeer)) return 0;
  if (kind.normalize) kind.normalize(message);
  if (kind.replayKeys) kind.replayKeys(message, kPeer);
  return 0;
}
