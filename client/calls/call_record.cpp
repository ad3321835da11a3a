// The call record as JSON; see call_record.hpp.
#include "client/calls/call_record.hpp"

#include <algorithm>

namespace tessaryn::client {

// Answers questions about a call's data: whether a local stream holds a video track, switched on
// or not, and how the whole record reads as JSON.
bool LocalStream::hasVideo() const {
  return std::any_of(tracks.begin(), tracks.end(),
                     [](const LocalTrack& t) { return t.track.kind == "video"; });
}

// Each key is written even when its value is missing, so readers need not test for it: a fresh
// incoming call has null for localStream, remoteStream and startedAt, and false for the four
// flags.
Json CallRecord::toJson() const {
  Json local = nullptr;
  if (localStream) {
    Json tracks = Json::array();
    for (const LocalTrack& t : localStream->tracks)
      tracks.push_back({{"kind", t.track.kind}, {"enabled", t.enabled}});
    local = {{"id", localStream->id}, {"tracks", std::move(tracks)}};
  }
  Json remote = nullptr;
  if (remoteStream) remote = {{"id", remoteStream->id}, {"kinds", remoteStream->kinds}};
  return Json{{"peerId", peerId},
              {"state", call_state_name(state)},
              {"mediaType", mediaType},
              {"direction", call_direction_name(direction)},
              {"localStream", std::move(local)},
              {"remoteStream", std::move(remote)},
              {"startedAt", startedAt ? Json(*startedAt) : Json(nullptr)},
              {"isMuted", isMuted},
              {"isVideoOff", isVideoOff},
              {"isScreenSharing", isScreenSharing},
              {"remoteIsScreenSharing", remoteIsScreenSharing}};
}

}  // namespace tessaryn::client
