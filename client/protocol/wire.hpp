// wire: the envelope of every peer message this side sends. It stamps the
// protocol version and serialises the object as one JSON text.
#pragma once

#include <string>

#include "core/app/json.hpp"

namespace tessaryn::client {

inline constexpr int kProtocolVersion = 1;

// `message` with `v` = 1, as JSON text. Invalid UTF-8 in a field is replaced,
// never thrown: a peer message must always be buildable.
std::string wire(Json message);

}  // namespace tessaryn::client
