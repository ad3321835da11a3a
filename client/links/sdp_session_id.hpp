// The session ID of a session description's origin ("o=") line. A peer keeps
// it for the life of its connection, through renegotiation and ICE restarts;
// a different one means the peer started a new connection.
#pragma once

#include <string>
#include <string_view>

namespace tessaryn::client {

// The origin line's session ID, or empty when there is no origin line.
std::string sdp_session_id(std::string_view sdp);

}  // namespace tessaryn::client
