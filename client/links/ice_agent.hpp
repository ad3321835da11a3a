// The libnice agent inside each webrtcbin: how it is made and set up, and how
// its component states read as ICE connection states. Liveness lives here:
// webrtcbin 1.22 computes its own ICE state over media transceivers only, so
// a data-channel link learns that its peer is gone from the agent alone.
#pragma once

#include <nice/agent.h>

#include <string>
#include <vector>

#include "client/links/gst_ptr.hpp"
#include "client/links/rtc_peer_connection.hpp"

namespace tessaryn::client {

// A webrtcbin whose agent checks consent freshness: a peer that stops
// answering is reported "failed" within about ten seconds.
GstElement* make_webrtcbin();

// Turns UPnP off, keeps connectivity checks running on the chosen pair and
// gathers host candidates only on the given addresses (all when empty).
// Returns the agent for its state signal; null when webrtcbin has none.
GObjectRef<NiceAgent> configure_ice_agent(GstElement* webrtc, const std::vector<std::string>& localAddresses);

// Gives the socket of the component's selected pair 4 MiB of kernel buffer
// each way (as far as the system allows): bulk data overruns the default,
// and every datagram the kernel drops costs a retransmission.
void enlarge_selected_socket_buffers(NiceAgent* agent, guint streamId, guint componentId);

// A component state as an ICE connection state. libnice starts every
// component "disconnected"; only a drop from a working pair counts as one.
IceConnectionState ice_state_of_component(NiceComponentState state, IceConnectionState previous);

}  // namespace tessaryn::client
