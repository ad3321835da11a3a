// The texts of a call's state and direction; see call_state.hpp.
#include "client/calls/call_state.hpp"

namespace tessaryn::client {

std::string_view call_state_name(CallState state) {
  switch (state) {
    case CallState::Ringing:
      return "ringing";
    case CallState::Active:
      return "active";
  }
  return "";
}

std::string_view call_direction_name(CallDirection direction) {
  switch (direction) {
    case CallDirection::Incoming:
      return "incoming";
    case CallDirection::Outgoing:
      return "outgoing";
  }
  return "";
}

}  // namespace tessaryn::client
