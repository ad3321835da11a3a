// SessionHooks: the places where later units join the session. Each hook is
// empty (does nothing) until its unit fills it: synchronisation, the group
// key re-send and announcement, the resumption of transfers and the call
// bridge.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/links/media_track.hpp"
#include "client/runtime/task.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

struct SessionHooks {
  // Link-open steps, in the order the session runs them (none awaited).
  std::function<Task<void>(std::string peerId)> startSync;
  std::function<Task<void>(std::string peerId)> redistributeGroupKeys;
  std::function<void(const std::string& peerId)> resumeTransfers;
  std::function<void(const std::string& peerId)> announceGroups;

  // The call bridge.
  std::function<void(const std::string& peerId, const Json& message)> handleCallSignal;
  std::function<void(const std::string& peerId, const TrackEvent& track)> handleTrack;
  std::function<void(const std::string& peerId)> cleanupForPeer;
  // A link closed: transfers from that peer are marked interrupted.
  std::function<void(const std::string& peerId)> markTransfersOfPeer;
};

}  // namespace tessaryn::client
