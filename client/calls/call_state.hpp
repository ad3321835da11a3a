// The state and the direction of a call as the controller holds them. Their
// texts ("ringing", "outgoing", ...) belong to the call record's JSON, which
// the views and the bridge read, and are written only here.
#pragma once

#include <string_view>

namespace tessaryn::client {

// The transitions and the functions that make them are listed in call_controller.hpp.
enum class CallState { Ringing, Active };
enum class CallDirection { Incoming, Outgoing };

std::string_view call_state_name(CallState state);
std::string_view call_direction_name(CallDirection direction);

}  // namespace tessaryn::client
