// Key exchange and trust on first use. Each side sends its X25519 agreement
// key over the link, signed with its identity key (whose public half is the
// peer ID), so no server can substitute a key. The receiver verifies the
// signature against the link's peer ID, pins the first key it sees in the
// known-keys table and raises a warning when a later key differs; the key
// map used for encryption always takes the latest verified key. An identity
// that replaces itself announces the new peer ID signed by the old one.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "client/protocol/handler_context.hpp"
#include "client/runtime/lifetime.hpp"
#include "client/runtime/task.hpp"
#include "client/session/key_warning.hpp"
#include "client/session/peer_keys.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class ConnectionManager;
class Dispatcher;
class MessageStore;

inline constexpr const char* kAppVersion = "0.6.1";
// The key of a peer known only through a rotation announcement: it names no
// key, so encrypting to that peer fails until its own key exchange arrives.
inline constexpr const char* kPendingKeyExchange = "pending-key-exchange";

struct LoadedPeerKeys {
  std::optional<std::string> localKey;
  std::size_t knownKeys = 0;  // rows read; the key version rises when above 0
};

// Session start: the local key (entered into `keys` under localPeerId), then
// every pinned key of a peer not yet in `keys`, whose names go to the message
// store. Failures are logged and leave the map as it was. `keys` and
// `messages` are only touched while `alive` holds.
Task<LoadedPeerKeys> load_peer_keys(std::string localPeerId, PeerKeyMap& keys, MessageStore& messages,
                                    Watch alive);

// Link open: "key-exchange" with the local key, signed; nothing without a
// local key or when signing fails (logged). Sends only while `alive` holds.
Task<void> send_key_exchange(ConnectionManager& connMgr, std::optional<std::string> localKey,
                             std::string peerId, Watch alive);

// The user accepts a changed key: it is pinned, then its warning goes. A
// failed pin keeps the warning and answers the error.
Task<Result<void>> dismiss_key_warning(std::map<std::string, KeyWarning>& warnings, std::string peerId,
                                       Watch alive);

// Announces the local identity's rotation to every peer whose link is open.
void broadcast_key_rotation(ConnectionManager& connMgr, const std::string& oldPublicKey,
                            const std::string& newPublicKey, const std::string& signature);

// "key-exchange" and "key-rotated", their fields checked by the dispatcher.
// A verification command that fails (malformed hex) throws: the dispatcher
// rejects the message as invalid.
Task<void> handle_key_exchange(HandlerContext& ctx, std::string peerId, Json message);
Task<void> handle_key_rotated(HandlerContext& ctx, std::string peerId, Json message);
void register_key_handlers(Dispatcher& dispatcher);

}  // namespace tessaryn::client
