// The application's own facilities offered to the page over the UI bridge,
// beside the native commands: the colour theme, crash capture of the page and
// the page's log lines. See shell/BRIDGE.md for their arguments.
#pragma once

#include "shell/bridge_calls.hpp"

namespace tessaryn {

void add_page_facilities(BridgeCalls& calls);

}  // namespace tessaryn
