// Kept apart from PeerLink so the rule can be driven by any state sequence:
// on loopback libnice never reports a dead peer as "disconnected" or "failed".
#include "client/links/ice_restart_policy.hpp"

namespace tessaryn::client {

IceRestartPolicy::Action IceRestartPolicy::onState(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::Connected:
    case IceConnectionState::Completed:
      count_ = 0;
      return Action::Connected;
    case IceConnectionState::Disconnected:
      ++count_;
      return Action::Restart;
    case IceConnectionState::Failed:
      if (count_ >= kMaxRestarts) return Action::GiveUp;
      ++count_;
      return Action::Restart;
    default:
      return Action::None;
  }
}

}  // namespace tessaryn::client
