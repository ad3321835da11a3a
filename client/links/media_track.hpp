// The media a link carries beside its data channel: a local track as the
// call layer describes it (a GStreamer chain ending in an RTP payloader), the
// handle of its sender, and what the remote side learns of a track it gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaryn::client {

struct MediaTrack {
  std::string kind;     // "audio" or "video"
  std::string source;   // bin description with one unlinked RTP src pad; built by our own code
  std::string rtpCaps;  // the payloader's caps, so an offer can name the codec before media flows
};

// Returned by addTrack and given back to removeTrack.
struct TrackSender {
  std::uint64_t id = 0;
};

// A remote track: its kind, the media section it came in and the streams it
// belongs to.
struct TrackEvent {
  std::string kind;
  std::string mid;
  std::vector<std::string> streamIds;
};

}  // namespace tessaryn::client
