// How captured media is sent: Opus for audio and VP8 for video, each behind
// the gate that switches the track on and off, ending in the RTP payloader
// whose caps the offer names. Every capture is brought to one fixed format
// (video to a small size and rate, so a call stays cheap on a laptop's
// cores), so a sender's encoder takes a camera and a screen alike.
#pragma once

#include <string>

#include "client/links/media_track.hpp"

namespace tessaryn::client {

inline constexpr int kOpusPayload = 111;
inline constexpr int kVp8Payload = 96;

// `capture`: raw media as a bin description with one unlinked src pad.
MediaTrack audio_track(const std::string& capture);
MediaTrack video_track(const std::string& capture);

}  // namespace tessaryn::client
