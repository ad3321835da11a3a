// The session's calls on the bridge: its view state, its operations as
// "session.<name>" with named arguments, and the store reads. Each answers
// "no session running" while no identity is unlocked.
#pragma once

#include "shell/bridge_calls.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {

void add_session_calls(BridgeCalls& calls, SessionHost& host);

}  // namespace tessaryn
