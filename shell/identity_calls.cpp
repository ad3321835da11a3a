// The identity commands and the session lifecycle; see identity_calls.hpp.
#include "shell/identity_calls.hpp"

#include <array>
#include <chrono>
#include <string_view>

#include "client/links/peer_link.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/timer.hpp"
#include "client/session/session.hpp"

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

constexpr int kDrainChecks = 50;
constexpr std::chrono::milliseconds kDrainPoll{20};
constexpr std::chrono::milliseconds kDrainGrace{200};

bool links_drained(client::Session& session) {
  for (const std::string& peerId : session.connMgr().getConnectedPeerIds()) {
    auto link = session.connMgr().get(peerId);
    if (link && link->bufferedAmount() > 0) return false;
  }
  return true;
}

// A rotation is announced on the links of the identity that rotated, before
// the restart closes them; a session on the new identity has no links to the
// peers yet, so an announcement asked of it would reach nobody. Waits (at
// most about a second) until the links have handed the announcement on.
client::Task<void> announce_rotation(SessionHost& host, const Json& rotated) {
  client::Session* session = host.session();
  if (!session || !rotated.is_object()) co_return;
  session->broadcastKeyRotation(rotated.value("old_public_key", ""), rotated.value("new_public_key", ""),
                                rotated.value("signature", ""));
  for (int check = 0; check < kDrainChecks && host.session() == session && !links_drained(*session); ++check)
    co_await client::sleep(kDrainPoll);
  co_await client::sleep(kDrainGrace);
}

client::Task<Result<Json>> run_identity_call(SessionHost& host, std::string name, SessionEffect effect,
                                             Json args) {
  if (effect == SessionEffect::StopBefore) host.stop();
  Result<Json> result = co_await client::call(std::move(name), std::move(args));
  if (!result) co_return result;
  if (effect == SessionEffect::StartAfter) host.start();
  if (effect == SessionEffect::RestartAfter) {
    co_await announce_rotation(host, *result);
    host.restart();
  }
  co_return result;
}

}  // namespace

void add_identity_calls(BridgeCalls& calls, SessionHost& host) {
  for (const auto& entry : kIdentityCalls) {
    std::string name(entry.name);
    calls.addFacility(name, [&host, name, effect = entry.effect](Json args) {
      return run_identity_call(host, name, effect, std::move(args));
    });
  }
}

}  // namespace tessaryn
