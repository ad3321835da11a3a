// The identity commands and the session lifecycle; see identity_calls.hpp.
#include "shell/identity_calls.hpp"

#include <array>
#include <string_view>

#include "client/runtime/command_call.hpp"

namespace tessaryn {
namespace {

enum class SessionEffect { StartAfter, RestartAfter, StopBefore };

struct IdentityCall {
  std::string_view name;
  SessionEffect effect;
};

// Every command that changes which identity is unlocked.
constexpr std::array<IdentityCall, 5> kIdentityCalls{{
    {"setup_identity", SessionEffect::StartAfter},
    {"unlock_identity", SessionEffect::StartAfter},
    {"migrate_identity", SessionEffect::StartAfter},
    {"rotate_identity", SessionEffect::RestartAfter},
    // Ended first, so no session step runs on an identity being wiped.
    {"reset_identity", SessionEffect::StopBefore},
}};

client::Task<Result<Json>> run_identity_call(SessionHost& host, std::string name, SessionEffect effect,
                                             Json args) {
  if (effect == SessionEffect::StopBefore) host.stop();
  Result<Json> result = co_await client::call(std::move(name), std::move(args));
  if (!result) co_return result;
  if (effect == SessionEffect::StartAfter) host.start();
  if (effect == SessionEffect::RestartAfter) host.restart();
  co_return result;
}

}  // namespace

void add_identity_calls(BridgeCalls& calls, SessionHost& host) {
  for (const auto& entry : kIdentityCalls) {
    std::string name(entry.name);
    calls.add_facility(name, [&host, name, effect = entry.effect](Json args) {
      return run_identity_call(host, name, effect, std::move(args));
    });
  }
}

}  // namespace tessaryn
