// The synthetic devices; see synthetic_media_devices.hpp.
#include "client/calls/synthetic_media_devices.hpp"

namespace tessaryn::client {

// Answers capture and playback requests with fixed GStreamer source descriptions, so no hardware
// is touched. The ID constants offered by enumerate() are the ones captureMicrophone() tests, so a
// new microphone has to be added in both places.
Result<std::string> SyntheticMediaDevices::captureMicrophone(const std::optional<std::string>& deviceId) {
  // A missing ID compares unequal here and skips the next check too, so it gets the tone.
  if (deviceId == kSyntheticDeniedId) return fail(kPermissionDenied);
  if (deviceId && *deviceId != kSyntheticToneId) return fail(kDeviceNotFound);
  return std::string("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
}

Result<std::string> SyntheticMediaDevices::captureCamera() {
  return std::string("videotestsrc is-live=true pattern=ball");
}

Result<std::string> SyntheticMediaDevices::captureScreen() {
  return std::string("videotestsrc is-live=true pattern=smpte");
}

MediaDeviceList SyntheticMediaDevices::enumerate() {
  return MediaDeviceList{{{kSyntheticToneId, "Synthetic tone (440 Hz)"},
                          {kSyntheticDeniedId, "Synthetic microphone (refuses permission)"}},
                         {{kSyntheticSpeakerId, "Synthetic speaker"}},
                         {{kSyntheticCameraId, "Synthetic camera (moving pattern)"}}};
}

// The chosen speaker is ignored: the result stays default-constructed for any ID.
MediaOutputs SyntheticMediaDevices::outputs(const std::optional<std::string>&) { return MediaOutputs{}; }

}  // namespace tessaryn::client
