// SyntheticMediaDevices: devices that exist on every machine, like a
// browser's fake media devices: a 440 Hz test tone as microphone, a moving
// test pattern as camera and as screen, and a microphone that refuses
// permission. Remote media is decoded and dropped (there is no sound card
// or display to play it on), after the link layer has metered it.
#pragma once

#include "client/calls/media_devices.hpp"

namespace tessaryn::client {

inline constexpr const char* kSyntheticToneId = "synthetic-tone";
inline constexpr const char* kSyntheticDeniedId = "synthetic-denied";
inline constexpr const char* kSyntheticCameraId = "synthetic-pattern";
inline constexpr const char* kSyntheticSpeakerId = "synthetic-speaker";

class SyntheticMediaDevices final : public MediaDevices {
 public:
  Result<std::string> captureMicrophone(const std::optional<std::string>& deviceId) override;
  Result<std::string> captureCamera() override;
  Result<std::string> captureScreen() override;
  MediaDeviceList enumerate() override;
  MediaOutputs outputs(const std::optional<std::string>& audioOutputId) override;
};

}  // namespace tessaryn::client
