// The media a link carries beside its data channel: a local track as the
// call layer describes it (a capture of raw media and the chain that encodes
// it into RTP), the handle of its sender, what the remote side learns of a
// track it gets, and the counters and pictures a link keeps of its media.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::client {

// An element of this name in a track's encoder switches it on and off: a
// `volume` is muted (the track goes on sending silence), a `valve` drops.
inline constexpr const char* kTrackGate = "track-gate";
// An element of this name in a track's encoder or a remote decoding chain
// puts out JPEG pictures of the video, which the connection keeps the latest of.
inline constexpr const char* kVideoFrameTap = "video-frames";

// Both descriptions are bins built by our own code. A sender keeps its
// encoder for its whole life and only swaps captures, so the remote side
// sees one RTP stream go on (same SSRC, running sequence numbers and
// timestamps, no new caps) when a track is replaced.
struct MediaTrack {
  std::string kind;     // "audio" or "video"
  std::string capture;  // one unlinked src pad giving raw media in the encoder's fixed format
  std::string encoder;  // one unlinked sink pad for that raw media, one unlinked RTP src pad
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

// RTP packets that left and arrived per kind since the connection began, the
// loudness of the remote audio as last decoded (dBFS; none before any), and
// how many media sections the session has.
struct MediaStats {
  std::uint64_t audioPacketsSent = 0;
  std::uint64_t audioPacketsReceived = 0;
  std::uint64_t videoPacketsSent = 0;
  std::uint64_t videoPacketsReceived = 0;
  std::uint64_t videoFramesDecoded = 0;
  std::optional<double> remoteAudioLevel;
  // Of the connection's current local description; grows with every
  // transceiver a description ever named.
  std::uint32_t mediaSections = 0;
};

// The latest picture of a connection's sent or received video, as a JPEG;
// the serial tells a new picture from the one a reader already has.
enum class VideoSide { Local, Remote };
struct VideoFrame {
  std::shared_ptr<const std::string> jpeg;  // none before the first picture
  std::uint64_t serial = 0;
};

}  // namespace tessaryn::client
