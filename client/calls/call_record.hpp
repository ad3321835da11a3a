// CallRecord: the one call that may exist, as the views and the bridge see
// it, with the local capture (its tracks and whether each is on) and the
// remote stream (the kinds of track it has brought so far).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/calls/call_state.hpp"
#include "client/links/media_track.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

struct LocalTrack {
  MediaTrack track;
  bool enabled = true;
};

struct LocalStream {
  std::string id;
  std::vector<LocalTrack> tracks;
  bool hasVideo() const;
};

struct RemoteStream {
  std::string id;
  std::vector<std::string> kinds;
};

struct CallRecord {
  std::string peerId;
  CallState state = CallState::Ringing;
  std::string mediaType;  // "audio" or "video"
  CallDirection direction = CallDirection::Outgoing;
  std::optional<LocalStream> localStream = {};
  std::optional<RemoteStream> remoteStream = {};
  std::optional<std::int64_t> startedAt = {};  // ms, set when the call becomes active
  bool isMuted = false;
  bool isVideoOff = false;
  bool isScreenSharing = false;
  bool remoteIsScreenSharing = false;

  // Streams as {"id", "tracks": [{"kind", "enabled"}]} and {"id", "kinds"}.
  Json toJson() const;
};

}  // namespace tessaryn::client
