// The call controller on the bridge: "call.<name>" operations on the running
// session's one call, its devices and audio device preferences, and the
// counters of a peer's media. The call state itself is read from
// session.state (`activeCall`, `callError`).
#pragma once

#include "shell/bridge_calls.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {

void add_call_calls(BridgeCalls& calls, SessionHost& host);

}  // namespace tessaryn
