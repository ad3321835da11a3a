// MediaDevices: where calls get their media and where remote media plays.
// A capture is raw audio or video as a GStreamer bin description with one
// unlinked src pad; a refused or failed capture answers an error text named
// as a browser names it, so callers can tell a refused permission from any
// other failure. Two implementations: the system's devices and synthetic
// ones for machines without any (chosen by TESSARYN_MEDIA_DEVICES or the
// "tessaryn:media-devices" preference, both "synthetic").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/links/remote_media.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class Preferences;

inline constexpr const char* kMediaDevicesPreference = "tessaryn:media-devices";
inline constexpr const char* kPermissionDenied = "NotAllowedError: Permission denied";
inline constexpr const char* kDeviceNotFound = "NotFoundError: Requested device not found";

struct MediaDeviceInfo {
  std::string id;
  std::string label;
};

struct MediaDeviceList {
  std::vector<MediaDeviceInfo> audioInputs;
  std::vector<MediaDeviceInfo> audioOutputs;
  std::vector<MediaDeviceInfo> videoInputs;
  // {"audioInputs", "audioOutputs", "videoInputs"}, each a list of {"id", "label"}.
  Json toJson() const;
};

class MediaDevices {
 public:
  virtual ~MediaDevices() = default;
  // That microphone when an ID is given, else the default one.
  virtual Result<std::string> captureMicrophone(const std::optional<std::string>& deviceId) = 0;
  virtual Result<std::string> captureCamera() = 0;
  virtual Result<std::string> captureScreen() = 0;
  virtual MediaDeviceList enumerate() = 0;
  // Raw remote audio to that output (or the default), raw remote video to the engine.
  virtual MediaOutputs outputs(const std::optional<std::string>& audioOutputId) = 0;
};

bool is_permission_denied(const std::string& error);

// The implementation the environment or the preference asks for now.
MediaDevices& media_devices(const Preferences& prefs);

}  // namespace tessaryn::client
