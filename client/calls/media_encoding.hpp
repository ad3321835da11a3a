// How captured media is sent: Opus for audio and VP8 for video, each behind
// the gate that switches the track on and off, ending in the RTP payloader
// whose caps the offer names. Video is scaled to a small fixed size and rate
// so a call stays cheap on a laptop's cores.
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
