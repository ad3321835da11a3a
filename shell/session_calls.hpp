// The session on the bridge: its view state and every operation as
// "session.<name>" with named arguments. Each call answers the operation's
// value or null, a refusal as an error with the session's own text, and
// "no session running" while no identity is unlocked.
#pragma once

#include <string>

#include "client/runtime/task.hpp"
#include "client/session/session.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"
#include "shell/bridge_calls.hpp"
#include "shell/call_args.hpp"
#include "shell/session_host.hpp"

namespace tessaryn {

// `alive` turns false when the session ends; a call that waits checks it before touching the session again.
using SessionCall = client::Task<Result<Json>> (*)(client::Session& session, const CallArgs& args,
                                                   const client::Watch& alive);

// Registers `name` so that it runs `call` on the running session.
void add_session_call(BridgeCalls& calls, SessionHost& host, std::string name, SessionCall call);

void add_session_calls(BridgeCalls& calls, SessionHost& host);

}  // namespace tessaryn
