// The ICE agent inside our webrtcbin: consent freshness switched on for it
// alone, keepalive checks on, and the reading of its component states.
#include "client/links/ice_agent.hpp"

#include <gtest/gtest.h>

namespace tessaryn::client {
namespace {

bool flag_of(GObject* object, const char* name) {
  // g_object_get writes a gboolean, which is int-sized, so a plain bool here would be overrun. A
  // name the object lacks only logs a warning and leaves FALSE, so spell names exactly where FALSE
  // is expected.
  gboolean value = FALSE;
  g_object_get(object, name, &value, nullptr);
  return value;
}

TEST(IceAgent, OnlyOurWebrtcbinsAgentChecksConsentAndKeepsItsPairAlive) {
  gst_init(nullptr, nullptr);
  // Sinking claims the floating reference a new element starts with.
  GstPtr<GstElement> webrtc(GST_ELEMENT(gst_object_ref_sink(make_webrtcbin())));
  ASSERT_TRUE(webrtc);
  auto agent = configure_ice_agent(webrtc.get(), {"127.0.0.1"});
  ASSERT_TRUE(agent);
  EXPECT_TRUE(flag_of(G_OBJECT(agent.get()), "consent-freshness"));
  EXPECT_TRUE(flag_of(G_OBJECT(agent.get()), "keepalive-conncheck"));
  EXPECT_FALSE(flag_of(G_OBJECT(agent.get()), "upnp"));

  // The control: an agent made directly through libnice, without configure_ice_agent, shows that
  // consent freshness is not simply on for the whole process.
  auto other = GObjectRef<NiceAgent>::adopt(nice_agent_new(nullptr, NICE_COMPATIBILITY_RFC5245));
  EXPECT_FALSE(flag_of(G_OBJECT(other.get()), "consent-freshness"));
}

TEST(IceAgent, ComponentStatesReadAsIceStates) {
  using S = IceConnectionState;
  struct Case {
    NiceComponentState component;
    // Needed because libnice reports DISCONNECTED both before a start and after a loss: after
    // Connected or Completed it reads as Disconnected, after New or Failed as New.
    S previous;
    S expected;
  };
  const Case cases[] = {
      {NICE_COMPONENT_STATE_DISCONNECTED, S::New, S::New},  // every component starts here
      {NICE_COMPONENT_STATE_DISCONNECTED, S::Failed, S::New},
      {NICE_COMPONENT_STATE_DISCONNECTED, S::Connected, S::Disconnected},
      {NICE_COMPONENT_STATE_DISCONNECTED, S::Completed, S::Disconnected},
      {NICE_COMPONENT_STATE_GATHERING, S::New, S::New},
      {NICE_COMPONENT_STATE_CONNECTING, S::New, S::Checking},
      {NICE_COMPONENT_STATE_CONNECTED, S::Checking, S::Connected},
      {NICE_COMPONENT_STATE_READY, S::Connected, S::Completed},
      {NICE_COMPONENT_STATE_FAILED, S::Completed, S::Failed},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message names the row.
  for (const auto& c : cases)
    EXPECT_EQ(ice_state_of_component(c.component, c.previous), c.expected)
        << nice_component_state_to_string(c.component) << " after " << ice_connection_state_name(c.previous);
}

}  // namespace
}  // namespace tessaryn::client
