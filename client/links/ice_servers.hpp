// The process-wide ICE server list, filled from the discovery server's
// "ice-servers" message; every link created afterwards is configured from
// the list as it is at that moment. Also where ICE may gather host
// candidates (every interface unless restricted).
#pragma once

#include <string>
#include <vector>

#include "client/links/rtc_peer_connection.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

// Replaces the whole list (entries as the WebRTC configuration takes them:
// `urls`, optionally `username` and `credential`) and logs the count.
void setIceServers(const Json& servers);
const Json& iceServers();

// Restricts host candidates to these addresses; empty means every interface.
void setIceHostAddresses(std::vector<std::string> addresses);

// The stack's configuration for a link created now.
RtcConfig currentRtcConfig();

}  // namespace tessaryn::client
