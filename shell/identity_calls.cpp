// The identity commands and the session lifecycle; see identity_calls.hpp.
#include "shell/identity_calls.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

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
constexpr auto kIdentityCalls = std::to_array<IdentityCall>({
    {"setup_identity", SessionEffect::StartAfter},
    {"unlock_identity", SessionEffect::StartAfter},
    {"migrate_identity", SessionEffect::StartAfter},
    {"rotate_identity", SessionEffect::RestartAfter},
    // Ended first, so no session step runs on an identity being wiped.
    {"reset_identity", SessionEffect::StopBefore},
});

constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::chrono::milliseconds kDrainGrace{200};

// Waits, kDrainTime at most in all, until each link has handed what is
// queued on it to the transport; true when any link is still there to carry it.
client::Task<bool> hand_on(std::vector<std::shared_ptr<client::PeerLink>> links) {
  const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  bool carried = false;
  for (const auto& link : links) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const client::SendQueueWait drained =
        co_await link->bufferedBelow(0, std::max(left, std::chrono::milliseconds(0)));
    if (drained != client::SendQueueWait::Closed) carried = true;
  }
  co_return carried;
}

// A rotation is announced on the links of the identity that rotated, before
// the restart closes them; a session on the new identity has no links to the
// peers yet, so an announcement asked of it would reach nobody. Waits (at
// most about a second) until the links have handed the announcement on, and
// then a little longer: a text handed on may still sit in the transport, and
// the restart would close the link under it.
client::Task<void> announce_rotation(SessionHost& host, const Json& rotated) {
  client::Session* session = host.session();
  if (!session || !rotated.is_object()) co_return;
  session->peerKeys().broadcastKeyRotation(rotated.value("old_public_key", ""),
                                           rotated.value("new_public_key", ""),
                                           rotated.value("signature", ""));
  std::vector<std::shared_ptr<client::PeerLink>> links;
  for (const std::string& peerId : session->connMgr().getConnectedPeerIds())
    if (auto link = session->connMgr().get(peerId)) links.push_back(std::move(link));
  if (co_await hand_on(std::move(links))) co_await client::sleep(kDrainGrace);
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
