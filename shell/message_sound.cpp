// Preparing and playing the message sound; see message_sound.hpp.
#include "shell/message_sound.hpp"

#include <cstdlib>
#include <mutex>

#include "client/runtime/glib_ptr.hpp"
#include "client/runtime/logger.hpp"

namespace tessaryn {

// Prepares one GStreamer playbin and reuses it for each sound. The constructor sets playbin_ only
// after its last step, so a missing file, a missing element or a refused state change leaves it
// null and play() does nothing. A prepared pipeline waits in PAUSED, from where play() rewinds and
// starts it.
MessageSound::MessageSound(const std::filesystem::path& asset) {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
  std::error_code error;
  if (!std::filesystem::is_regular_file(asset, error)) {
    client::logger().dev.info("notification sound not available (file missing)");
    return;
  }
  const char* named = std::getenv("TESSARYN_AUDIO_SINK");
  GstElement* sink = gst_element_factory_make(named && *named ? named : "autoaudiosink", nullptr);
  GstElement* playbin = sink ? gst_element_factory_make("playbin", nullptr) : nullptr;
  if (!playbin) {
    // No playbin has taken the sink over yet, so it is released here.
    if (sink) gst_object_unref(sink);
    client::logger().dev.info("audio not supported in this environment");
    return;
  }
  const client::GCharPtr uri(gst_filename_to_uri(asset.c_str(), nullptr));
  g_object_set(playbin, "uri", uri.get(), "volume", 0.5, "audio-sink", sink, nullptr);
  // Nobody reads the bus: its messages are dropped as they come.
  GstBus* bus = gst_element_get_bus(playbin);
  gst_bus_set_sync_handler(
      bus, [](GstBus*, GstMessage*, gpointer) { return GST_BUS_DROP; }, nullptr, nullptr);
  gst_object_unref(bus);
  // The change usually goes on in the background; this catches only an immediate failure, and
  // ready() tells the rest.
  if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    // GStreamer requires an element to be in the NULL state before its last reference is dropped.
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    client::logger().dev.info("audio not supported in this environment");
    return;
  }
  playbin_ = playbin;
}

MessageSound::~MessageSound() {
  if (!playbin_) return;
  gst_element_set_state(playbin_, GST_STATE_NULL);
  gst_object_unref(playbin_);
}

bool MessageSound::ready() const {
  GstState state = GST_STATE_NULL;
  // The zero timeout makes this a poll: a change still in progress gives false without blocking.
  return playbin_ && gst_element_get_state(playbin_, &state, nullptr, 0) == GST_STATE_CHANGE_SUCCESS &&
         state >= GST_STATE_PAUSED;
}

void MessageSound::play() {
  if (!ready()) return;
  // The flushing seek restarts the sound even while it is playing or after it has ended.
  gst_element_seek_simple(playbin_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH), 0);
  gst_element_set_state(playbin_, GST_STATE_PLAYING);
}

}  // namespace tessaryn
