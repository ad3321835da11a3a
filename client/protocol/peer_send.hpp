// Sending one peer message: through `wire`, on the peer's link, only when
// that link is open. Every unit of the peer protocol sends this way, so the
// envelope and the open-link rule live in one place.
#pragma once

#include <cstddef>
#include <string>

#include "core/app/json.hpp"

namespace tessaryn::client {

class ConnectionManager;

bool link_open(const ConnectionManager& links, const std::string& peerId);
// The longest text worth sending the peer: its dispatcher's bound, or the
// link's smaller message size, less room for an envelope.
std::size_t peer_text_budget(const ConnectionManager& links, const std::string& peerId);
// False when the link is not open or the stack refused the text.
bool send_to_peer(ConnectionManager& links, const std::string& peerId, Json message);

}  // namespace tessaryn::client
