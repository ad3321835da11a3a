// The encoding chains; see media_encoding.hpp.
#include "client/calls/media_encoding.hpp"

namespace tessaryn::client {

MediaTrack audio_track(const std::string& capture) {
  const std::string pt = std::to_string(kOpusPayload);
  return MediaTrack{"audio",
                    capture + " ! audioconvert ! audioresample ! volume name=" + kTrackGate +
                        " ! opusenc ! rtpopuspay pt=" + pt,
                    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,"
                    "payload=" + pt};
}

// Frequent key frames: a receiver that joins late, or a camera that comes
// back on, shows a picture within a second.
MediaTrack video_track(const std::string& capture) {
  const std::string pt = std::to_string(kVp8Payload);
  return MediaTrack{"video",
                    capture + " ! videoconvert ! videoscale ! videorate ! "
                              "video/x-raw,width=320,height=240,framerate=15/1 ! valve name=" + kTrackGate +
                        " ! vp8enc deadline=1 cpu-used=8 target-bitrate=300000 keyframe-max-dist=15 ! rtpvp8pay pt=" +
                        pt,
                    "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" + pt};
}

}  // namespace tessaryn::client
