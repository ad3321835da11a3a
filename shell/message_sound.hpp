// MessageSound: the sound of a new message, the asset sounds/notification.mp3
// among the page's files, played through a GStreamer playbin at volume 0.5.
// It is prepared once; a missing file or an environment without audio is
// noted once on the dev channel and playing then does nothing. The audio
// sink is "autoaudiosink", or the element TESSARYN_AUDIO_SINK names.
#pragma once

#include <gst/gst.h>

#include <filesystem>

namespace tessaryn {

class MessageSound {
 public:
  explicit MessageSound(const std::filesystem::path& asset);
  ~MessageSound();
  MessageSound(const MessageSound&) = delete;
  MessageSound& operator=(const MessageSound&) = delete;

  // Ready once prepared far enough to play through.
  bool ready() const;
  // From the start; playback errors are ignored.
  void play();

 private:
  GstElement* playbin_ = nullptr;
};

}  // namespace tessaryn
