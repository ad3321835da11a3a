// SystemMediaDevices: the machine's own microphones, cameras and speakers as
// GStreamer's device monitor lists them, the X11 screen, and the default
// audio output. A stored device ID is only ever looked up in that list, never
// written into a pipeline itself.
#pragma once

#include "client/calls/media_devices.hpp"

namespace tessaryn::client {

class SystemMediaDevices final : public MediaDevices {
 public:
  Result<std::string> captureMicrophone(const std::optional<std::string>& deviceId) override;
  Result<std::string> captureCamera() override;
  Result<std::string> captureScreen() override;
  MediaDeviceList enumerate() override;
  MediaOutputs outputs(const std::optional<std::string>& audioOutputId) override;
};

}  // namespace tessaryn::client
