// The peer-message catalogue: every kind a peer may send, with its rate
// class, whether the dispatcher waits for its handler, what happens when its
// fields break their rule (a logged rejection text, or a silent drop), its
// field check and its replay keys. One table, so that validation is driven
// by data and every kind is answered for in one place.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/json.hpp"

namespace tessaryn::client {

struct PeerMessageKind {
  std::string_view type;
  std::string_view rateClass;  // empty: not limited
  bool waits;                  // the dispatcher waits for the handler to finish
  bool callSignal;             // handed to the call controller, not to a slot
  const char* rejection;       // logged and counted on invalid fields; null: dropped silently
  // True when the fields keep their rules; `peerId` is the sending peer.
  bool (*valid)(const Json& message, const std::string& peerId);
  // Replay keys, or null for kinds without them. With perListedId the keys
  // follow `messageIds` one to one and only the listed IDs that are repeats
  // are dropped; otherwise the single key drops the whole message.
  std::vector<std::string> (*replayKeys)(const Json& message, const std::string& peerId);
  bool perListedId;
  // Puts fields whose other values carry a defined meaning into that one form
  // (a reaction's action, an edit's `encrypted`), or null.
  void (*normalize)(Json& message);
};

// Every kind the catalogue lists, in its order.
std::span<const PeerMessageKind> peer_message_kinds();

// The kind of that type, or null when the catalogue does not list it.
const PeerMessageKind* find_peer_message_kind(std::string_view type);

// Voice negotiation of bot calls: handed to the call controller as soon as
// their type is read, before the version check and without rate limit.
bool is_voice_signal(std::string_view type);

}  // namespace tessaryn::client
