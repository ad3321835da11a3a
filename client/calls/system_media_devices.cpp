// The system's devices; see system_media_devices.hpp. Each device becomes its
// element's factory and "device" property, written into a pipeline only when
// that value is plain (letters, digits and a few path characters).
#include "client/calls/system_media_devices.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "client/links/gst_ptr.hpp"

namespace tessaryn::client {
namespace {

// Turns the devices reported by GStreamer's monitor into bin descriptions. list() runs the monitor
// and builds one SystemDevice per device, with element_of() supplying its description; pick() then
// matches a stored ID against a fresh list, and infos() strips the descriptions for display. The
// ID is worked out in list() alone, so what enumerate() hands out is what a later capture or
// output lookup compares with.
struct SystemDevice {
  MediaDeviceInfo info;
  std::string element;  // bin description of the device's element, or empty when unusable
};

// Spaces and "!" separate properties and elements in a pipeline description, so a value holding
// them could change the pipeline. "alsa_input.pci-0000_00_1f.3" passes; "my mic" fails on its
// space, and an empty value fails too.
bool plain(const std::string& value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_.:/@-,").find(c) != std::string_view::npos;
  });
}

std::string property_text(GstStructure* props, const char* key) {
  const char* value = props ? gst_structure_get_string(props, key) : nullptr;
  return value ? value : "";
}

// Creates the element just to read its factory name and "device" value, then lets it go. An empty
// result marks the device as unusable.
std::string element_of(GstDevice* device) {
  GstPtr<GstElement> element(gst_device_create_element(device, nullptr));
  if (!element) return {};
  // A new element carries a floating reference; sinking it makes it ours, which the smart
  // pointer's release then balances.
  gst_object_ref_sink(element.get());
  GstElementFactory* factory = gst_element_get_factory(element.get());
  const char* name = factory ? GST_OBJECT_NAME(factory) : nullptr;
  if (!name) return {};
  std::string description = name;
  // Asked first because reading a property the class lacks raises a GLib warning. Such elements
  // are described by the factory name alone.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element.get()), "device")) {
    gchar* raw = nullptr;
    g_object_get(element.get(), "device", &raw, nullptr);
    GCharPtr value(raw);
    if (value) {
      // The whole device is refused; leaving out just the property would open a default device in
      // its place.
      if (!plain(value.get())) return {};
      description += std::string(" device=") + value.get();
    }
  }
  return description;
}

std::vector<SystemDevice> list(const char* deviceClass) {
  gst_init(nullptr, nullptr);
  GstPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), deviceClass, nullptr);
  std::vector<SystemDevice> out;
  // A monitor that won't start looks the same to callers as a machine with no devices.
  if (!gst_device_monitor_start(monitor.get())) return out;
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  for (GList* at = devices; at; at = at->next) {
    auto* device = GST_DEVICE(at->data);
    StructurePtr props(gst_device_get_properties(device));
    GCharPtr label(gst_device_get_display_name(device));
    std::string id;
    // The first non-empty key wins, with the label as last resort. Changing this order changes the
    // IDs, and stored ones would no longer match.
    for (const char* key : {"node.name", "device.name", "api.v4l2.path", "device.path"})
      if (id = property_text(props.get(), key); !id.empty()) break;
    if (id.empty() && label) id = label.get();
    // Devices with an empty element are kept, so enumerate() still shows them although pick()
    // passes them over.
    out.push_back({{id, label ? label.get() : ""}, element_of(device)});
  }
  // The caller owns both the list and a reference on each device in it.
  g_list_free_full(devices, gst_object_unref);
  gst_device_monitor_stop(monitor.get());
  return out;
}

Result<std::string> pick(const char* deviceClass, const std::optional<std::string>& id,
                         const char* fallback) {
  const auto devices = list(deviceClass);
  if (!id) {
    // The automatic element is offered only if the class has some device, so a machine without a
    // microphone fails here and not later in the pipeline.
    if (devices.empty()) return fail(kDeviceNotFound);
    return std::string(fallback);
  }
  for (const SystemDevice& device : devices)
    if (device.info.id == *id && !device.element.empty()) return device.element;
  return fail(kDeviceNotFound);
}

std::vector<MediaDeviceInfo> infos(const std::vector<SystemDevice>& devices) {
  std::vector<MediaDeviceInfo> out;
  for (const SystemDevice& device : devices) out.push_back(device.info);
  return out;
}

}  // namespace

Result<std::string> SystemMediaDevices::captureMicrophone(const std::optional<std::string>& deviceId) {
  return pick("Audio/Source", deviceId, "autoaudiosrc");
}

// Takes the first camera with a usable description; there is no automatic element to fall back on.
Result<std::string> SystemMediaDevices::captureCamera() {
  const auto cameras = list("Video/Source");
  for (const SystemDevice& camera : cameras)
    if (!camera.element.empty()) return camera.element;
  return fail(kDeviceNotFound);
}

Result<std::string> SystemMediaDevices::captureScreen() {
  const char* display = std::getenv("DISPLAY");
  // ximagesrc needs an X display, so an unset or empty DISPLAY is reported as no device.
  if (!display || !*display) return fail(kDeviceNotFound);
  return std::string("ximagesrc use-damage=false show-pointer=true");
}

MediaDeviceList SystemMediaDevices::enumerate() {
  return MediaDeviceList{infos(list("Audio/Source")), infos(list("Audio/Sink")), infos(list("Video/Source"))};
}

MediaOutputs SystemMediaDevices::outputs(const std::optional<std::string>& audioOutputId) {
  MediaOutputs out;
  out.audio = "autoaudiosink";
  if (audioOutputId) {
    auto chosen = pick("Audio/Sink", audioOutputId, "autoaudiosink");
    if (chosen) out.audio = *chosen;  // an output that went away plays on the default
  }
  return out;
}

}  // namespace tessaryn::client
