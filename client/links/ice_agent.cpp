// libnice reads "consent-freshness" only while an agent is constructed, and
// webrtcbin constructs its agent inside its own constructor with the option
// off. The agent class's property setter is wrapped once; while this thread
// makes a webrtcbin, the construction value of that one property reads TRUE.
// Every other property, agent and thread passes through untouched. The
// selected pair's socket gets larger kernel buffers once a pair is chosen.
#include "client/links/ice_agent.hpp"

#include <sys/socket.h>

#include <mutex>
#include <string_view>

namespace tessaryn::client {
namespace {

thread_local bool t_making_webrtcbin = false;
GObjectSetPropertyFunc g_nice_set_property = nullptr;

void set_nice_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (t_making_webrtcbin && std::string_view(spec->name) == "consent-freshness") {
    GValue on = G_VALUE_INIT;
    g_value_init(&on, G_TYPE_BOOLEAN);
    g_value_set_boolean(&on, TRUE);
    g_nice_set_property(object, id, &on, spec);
    g_value_unset(&on);
    return;
  }
  g_nice_set_property(object, id, value, spec);
}

void wrap_nice_property_setter() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* agent_class = G_OBJECT_CLASS(g_type_class_ref(NICE_TYPE_AGENT));  // kept for the process
    g_nice_set_property = agent_class->set_property;
    agent_class->set_property = set_nice_property;
  });
}

}  // namespace

GstElement* make_webrtcbin() {
  wrap_nice_property_setter();
  t_making_webrtcbin = true;
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  t_making_webrtcbin = false;
  return webrtc;
}

GObjectRef<NiceAgent> configure_ice_agent(GstElement* webrtc,
                                          const std::vector<std::string>& localAddresses) {
  GObject* raw_ice = nullptr;
  g_object_get(webrtc, "ice-agent", &raw_ice, nullptr);
  auto ice = GObjectRef<GObject>::adopt(raw_ice);
  if (!ice) return {};
  NiceAgent* raw_agent = nullptr;
  g_object_get(ice.get(), "agent", &raw_agent, nullptr);
  auto agent = GObjectRef<NiceAgent>::adopt(raw_agent);
  if (!agent) return {};
  // Without consent freshness the keepalive checks still fail a dead pair,
  // after libnice's fixed 48 s or so.
  g_object_set(agent.get(), "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
  for (const auto& text : localAddresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (nice_address_set_from_string(&address, text.c_str()))
      nice_agent_add_local_address(agent.get(), &address);
  }
  return agent;
}

void enlarge_selected_socket_buffers(NiceAgent* agent, guint streamId, guint componentId) {
  static constexpr int kBufferBytes = 4 << 20;
  auto socket = GObjectRef<GSocket>::adopt(nice_agent_get_selected_socket(agent, streamId, componentId));
  if (!socket) return;  // no pair yet, or a relayed one
  const int fd = g_socket_get_fd(socket.get());
  for (const int option : {SO_RCVBUF, SO_SNDBUF})
    ::setsockopt(fd, SOL_SOCKET, option, &kBufferBytes, sizeof kBufferBytes);
}

IceConnectionState ice_state_of_component(NiceComponentState state, IceConnectionState previous) {
  switch (state) {
    case NICE_COMPONENT_STATE_DISCONNECTED:
      return previous == IceConnectionState::Connected || previous == IceConnectionState::Completed
                 ? IceConnectionState::Disconnected
                 : IceConnectionState::New;
    case NICE_COMPONENT_STATE_GATHERING:
      return IceConnectionState::New;
    case NICE_COMPONENT_STATE_CONNECTING:
      return IceConnectionState::Checking;
    case NICE_COMPONENT_STATE_CONNECTED:
      return IceConnectionState::Connected;
    case NICE_COMPONENT_STATE_READY:
      return IceConnectionState::Completed;
    case NICE_COMPONENT_STATE_FAILED:
      return IceConnectionState::Failed;
    default:
      return previous;
  }
}

}  // namespace tessaryn::client
