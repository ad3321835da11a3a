// Choosing the device layer; see media_devices.hpp.
#include "client/calls/media_devices.hpp"

#include <cstdlib>
#include <string_view>

#include "client/calls/synthetic_media_devices.hpp"
#include "client/calls/system_media_devices.hpp"
#include "client/runtime/preferences.hpp"

namespace tessaryn::client {
namespace {

// Writes device lists as JSON, sorts capture errors by their prefix, and picks the device layer
// that calls use.
Json device_list(const std::vector<MediaDeviceInfo>& devices) {
  Json out = Json::array();
  for (const MediaDeviceInfo& device : devices) out.push_back({{"id", device.id}, {"label", device.label}});
  return out;
}

}  // namespace

Json MediaDeviceList::toJson() const {
  return Json{{"audioInputs", device_list(audioInputs)},
              {"audioOutputs", device_list(audioOutputs)},
              {"videoInputs", device_list(videoInputs)}};
}

bool is_permission_denied(const std::string& error) { return error.starts_with("NotAllowedError"); }

// Both layers are function statics, built on the first call and kept until exit, so the reference
// may be held. The choice is made anew each time: the environment is asked first, then the
// preference, and with "synthetic" in neither the system's devices are used.
MediaDevices& media_devices(const Preferences& prefs) {
  static SyntheticMediaDevices synthetic;
  static SystemMediaDevices system;
  const char* env = std::getenv("TESSARYN_MEDIA_DEVICES");
  if (env && std::string_view(env) == "synthetic") return synthetic;
  if (prefs.get(kMediaDevicesPreference) == "synthetic") return synthetic;
  return system;
}

}  // namespace tessaryn::client
