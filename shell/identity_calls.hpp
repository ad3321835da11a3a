// The identity commands as the bridge offers them: the native command runs as
// it always does, and the session follows the identity (an unlock starts it,
// a rotation restarts it, a reset ends it first), whichever client asked.
#pragma once

#include "shell/bridge_calls.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {

void add_identity_calls(BridgeCalls& calls, SessionHost& host);

}  // namespace tessaryn
