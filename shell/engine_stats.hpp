// The engine's own health on the bridge, for soak tests and benchmarks:
// memory from /proc, the main loop's lag (measured from the first call on)
// and the session's counters. See shell/BRIDGE.md.
#pragma once

#include "shell/bridge_calls.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {

void add_engine_stats(BridgeCalls& calls, SessionHost& host);

}  // namespace tessaryn
