// IceRestartPolicy: what a link does on each change of its ICE connection
// state. Reaching "connected" or "completed" forgets past restarts; every
// "disconnected" restarts ICE, whatever the count; "failed" restarts while
// fewer than two restarts were spent since the last connection, then the
// link gives up.
#pragma once

#include "client/links/rtc_peer_connection.hpp"

namespace tessaryn::client {

class IceRestartPolicy {
 public:
  static constexpr int kMaxRestarts = 2;
  enum class Action { None, Connected, Restart, GiveUp };

  // On Restart the count already includes the restart to make.
  Action onState(IceConnectionState state);
  int restartCount() const { return count_; }

 private:
  int count_ = 0;
};

}  // namespace tessaryn::client
