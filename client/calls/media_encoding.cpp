// The encoding chains; see media_encoding.hpp.
#include "client/calls/media_encoding.hpp"

namespace tessaryn::client {

// A leaky queue takes the capture: a capture never waits on the encoder (so
// it can be stopped at any time), and media that cannot leave yet is dropped
// rather than piled up.
MediaTrack audio_track(const std::string& capture) {
  const std::string pt = std::to_string(kOpusPayload);
  return MediaTrack{
      "audio",
      capture + " ! audioconvert ! audioresample ! capsfilter caps=audio/x-raw,rate=48000,channels=2",
      "queue leaky=downstream ! volume name=" + std::string(kTrackGate) + " ! opusenc ! rtpopuspay pt=" + pt,
      "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,"
      "payload=" +
          pt};
}

// Frequent key frames: a receiver that joins late, or a camera that comes
// back on, shows a picture within a second. What is sent is also put out as
// JPEG pictures for the local preview.
MediaTrack video_track(const std::string& capture) {
  const std::string pt = std::to_string(kVp8Payload);
  return MediaTrack{
      "video",
      capture +
          " ! videoconvert ! videoscale ! videorate ! "
          "capsfilter "
          "caps=video/x-raw,format=I420,width=320,height=240,framerate=15/1,pixel-aspect-ratio=1/1",
      "queue leaky=downstream max-size-buffers=2 ! valve name=" + std::string(kTrackGate) +
          " ! tee name=sent ! vp8enc deadline=1 cpu-used=8 target-bitrate=300000 keyframe-max-dist=15 ! "
          "rtpvp8pay pt=" +
          pt + " sent. ! queue leaky=downstream max-size-buffers=1 ! jpegenc name=" + kVideoFrameTap +
          " ! fakesink sync=false async=false",
      "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" + pt};
}

}  // namespace tessaryn::client
