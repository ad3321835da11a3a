// Remote media on a link's pipeline: where decoded audio and video end (the
// process's media outputs, chosen by the call layer), the decoding chain each
// remote RTP stream gets, and the counters a connection keeps of the packets
// it sends and receives and of the remote audio's loudness. Internal to the
// link layer; the counters are read as MediaStats.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client/links/gst_ptr.hpp"
#include "client/links/media_track.hpp"
#include "client/links/video_frames.hpp"

namespace tessaryn::client {

// Bin descriptions with one unlinked sink pad each, taking raw audio and raw
// video. Until set, remote media is decoded and dropped.
struct MediaOutputs {
  std::string audio = "fakesink sync=false async=false";
  std::string video = "fakesink sync=false async=false";
};
// Read whenever a remote stream starts; safe from any thread.
void setMediaOutputs(MediaOutputs outputs);
MediaOutputs mediaOutputs();

// Written by streaming threads, read on the main context.
struct MediaMeters {
  std::atomic<std::uint64_t> audioSent{0}, audioReceived{0}, videoSent{0}, videoReceived{0}, videoFrames{0};
  std::atomic<double> audioLevel{0};
  std::atomic<bool> hasAudioLevel{false};
  MediaStats read() const;
};

// Counts the RTP packets that pass `pad` as sent or received media of `kind`.
void count_packets(GstPad* pad, const std::string& kind, bool sent,
                   const std::shared_ptr<MediaMeters>& meters);
// Decodes the remote RTP stream on `pad` into the media output of its kind
// (unknown codecs are dropped), inside `pipeline`; video also becomes the
// remote pictures of `frames`.
void play_remote_stream(GstBin* pipeline, GstPad* pad, const std::string& kind,
                        const std::shared_ptr<MediaMeters>& meters,
                        const std::shared_ptr<VideoFrames>& frames);

}  // namespace tessaryn::client
