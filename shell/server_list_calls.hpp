// The discovery servers this installation knows, offered to the settings
// screen: the list with the preferred server, the user adding and removing
// servers of their own, forgetting the learned servers and dropping the
// preference. See shell/BRIDGE.md.
#pragma once

#include "shell/bridge_calls.hpp"

namespace tessaryn {

void add_server_list_calls(BridgeCalls& calls);

}  // namespace tessaryn
