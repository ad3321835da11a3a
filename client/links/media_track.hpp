// The media a link carries beside its data channel: a local track as the
// call layer describes it (a GStreamer chain ending in an RTP payloader), the
// handle of its sender, what the remote side learns of a track it gets, and
// the counters a link keeps of its media.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::client {

// An element of this name in a track's source switches it on and off: a
// `volume` is muted (the track goes on sending silence), a `valve` drops.
inline constexpr const char* kTrackGate = "track-gate";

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

// RTP packets that left and arrived per kind since the connection began, and
// the loudness of the remote audio as last decoded (dBFS; none before any).
struct MediaStats {
  std::uint64_t audioPacketsSent = 0;
  std::uint64_t audioPacketsReceived = 0;
  std::uint64_t videoPacketsSent = 0;
  std::uint64_t videoPacketsReceived = 0;
  std::uint64_t videoFramesDecoded = 0;
  std::optional<double> remoteAudioLevel;
};

}  // namespace tessaryn::client
