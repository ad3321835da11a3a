// SessionHooks: the places where later units join the session. Each hook is
// empty (does nothing) until its unit fills it: synchronisation, the group
// key re-send and announcement, the resumption of transfers, the call bridge,
// and the contact-request steps.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/links/media_track.hpp"
#include "client/runtime/task.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

struct SessionHooks {
  // Link-open steps, in the order the session runs them. The key exchange
  // is awaited before the others start.
  std::function<Task<void>(std::string peerId)> sendKeyExchange;
  std::function<Task<void>(std::string peerId)> startSync;
  std::function<Task<void>(std::string peerId)> redistributeGroupKeys;  // not awaited
  std::function<Task<void>(std::string peerId)> contactsOnLinkOpen;
  std::function<void(const std::string& peerId)> resumeTransfers;
  std::function<void(const std::string& peerId)> announceGroups;

  // The call bridge.
  std::function<void(const std::string& peerId, const Json& message)> handleCallSignal;
  std::function<void(const std::string& peerId, const TrackEvent& track)> handleTrack;
  std::function<void(const std::string& peerId)> cleanupForPeer;
  // A link closed: transfers from that peer are marked interrupted.
  std::function<void(const std::string& peerId)> markTransfersOfPeer;

  // Contact requests: an incoming one through the server, the operations.
  std::function<Task<void>(std::string peerId, std::string displayName)> onServerContactRequest;
  std::function<Task<Result<void>>(std::string peerId)> sendContactRequest;
  std::function<Task<Result<void>>(std::string peerId, bool accepted)> respondToContactRequest;
  // Session end: the contact-request queue is cleaned up.
  std::function<void()> onTeardown;
};

}  // namespace tessaryn::client
