// The picture slots and their pad probe; see video_frames.hpp.
#include "client/links/video_frames.hpp"

#include <utility>

namespace tessaryn::client {
namespace {

// Pictures reach readers through a pad probe: it copies a buffer's bytes into a string, and put
// swaps that string into the slot of one side, from which latest returns a copy. One mutex guards
// both slots. The Tap is the probe's user data, and its shared pointer keeps the frames alive
// until the probe's destroy callback deletes it.
struct Tap {
  std::shared_ptr<VideoFrames> frames;
  VideoSide side;
};

}  // namespace

VideoFrame VideoFrames::latest(VideoSide side) const {
  std::lock_guard lock(mutex_);
  return side == VideoSide::Local ? local_ : remote_;
}

void VideoFrames::put(VideoSide side, std::string jpeg) {
  auto picture = std::make_shared<const std::string>(std::move(jpeg));
  // The picture is allocated before the lock is taken, so a reader waits only for the slot's
  // replacement.
  std::lock_guard lock(mutex_);
  VideoFrame& slot = side == VideoSide::Local ? local_ : remote_;
  // The old serial is read before the slot is overwritten, so serial 4 is followed by 5.
  slot = VideoFrame{std::move(picture), slot.serial + 1};
}

void VideoFrames::tap(GstElement* element, VideoSide side, const std::shared_ptr<VideoFrames>& frames) {
  GstPtr<GstPad> src(gst_element_get_static_pad(element, "src"));
  if (!src) return;
  gst_pad_add_probe(
      src.get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer raw) {
        auto& tap = *static_cast<Tap*>(raw);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
        std::string jpeg(reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
        tap.frames->put(tap.side, std::move(jpeg));
        return GST_PAD_PROBE_OK;
      },
      new Tap{frames, side}, [](gpointer raw) { delete static_cast<Tap*>(raw); });
}

}  // namespace tessaryn::client
