// The session's bridge calls; see session_calls.hpp.
#include "shell/session_calls.hpp"

namespace tessaryn {
namespace {

client::Task<Result<Json>> session_state(const SessionHost& host) { co_return host.state(); }

}  // namespace

void add_session_calls(BridgeCalls& calls, SessionHost& host) {
  calls.add_facility("session.state", [&host](Json) { return session_state(host); });
}

}  // namespace tessaryn
