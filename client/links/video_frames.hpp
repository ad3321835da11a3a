// VideoFrames: the latest picture of a connection's local and remote video
// as a JPEG, for viewers outside the pipeline (the page's call panel reads
// them through the shell). Streaming threads write, anyone reads; every
// picture has a serial, so a reader can tell a new one from the one it has.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client/links/gst_ptr.hpp"
#include "client/links/media_track.hpp"

namespace tessaryn::client {

class VideoFrames {
 public:
  VideoFrame latest(VideoSide side) const;

  // Keeps every buffer that leaves `element`'s src pad as the latest picture
  // of that side. The probe holds the frames: a chain may outlive its
  // connection by a few buffers.
  static void tap(GstElement* element, VideoSide side, const std::shared_ptr<VideoFrames>& frames);

 private:
  void put(VideoSide side, std::string jpeg);

  mutable std::mutex mutex_;
  VideoFrame local_, remote_;
};

}  // namespace tessaryn::client
