// HandlerContext: what a peer-message handler may touch, built by the Session
// and handed to the dispatcher with every received text. A plain aggregate of
// references to the Session's members, so every field is read at the time of
// use (the identity and keys may arrive after the first link opens).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "client/protocol/cr_sync_state.hpp"
#include "client/protocol/identity_record.hpp"
#include "client/runtime/lifetime.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class ConnectionManager;
class ContactStore;
class DeliveryReceipts;
class Dispatcher;
class FileTransferManager;
class GroupStore;
class MessageStore;
class MetricsStore;
class NotificationCoalescer;
class PeerKeys;
class PeerPresence;
class ReactionStore;
class TypingTracker;
struct Notifications;

struct HandlerContext {
  ConnectionManager& connMgr;
  FileTransferManager* fileMgr;  // null until file transfer exists
  TypingTracker& typingMgr;
  const std::optional<IdentityRecord>& identityRef;
  PeerKeys& peerKeys;
  CrSyncMap& crSyncMap;
  const std::optional<std::string>& localSiteId;
  const std::optional<std::string>& localPeerId;

  // The call kinds go to the call unit, which sits above this layer.
  std::function<void(const std::string& peerId, const Json& message)> onCallSignal;

  MessageStore& messages;
  ContactStore& contacts;
  GroupStore& groups;
  ReactionStore& reactions;
  MetricsStore& metrics;
  // Reactions, edits and deletions arrive already past the replay filter: a
  // handler must not ask isRepeat again for their keys (it would see a repeat).
  Dispatcher& dispatcher;
  PeerPresence& presence;
  Notifications& notifications;
  // Message notices pass through here: at most one per conversation per window.
  NotificationCoalescer& messageNotices;
  // "message-delivered" for stored chats, paced per peer.
  DeliveryReceipts& deliveryReceipts;
  // Change sync: tell a device of the same identity to pull; empty until
  // synchronisation exists.
  std::function<void()> notifyOwnDevices;
  // The session's: a handler that waits takes a watch before its first
  // co_await and stops when the session is gone on resuming.
  const Lifetime& lifetime;
  // Voice negotiation is taken only from a peer for which a bot voice
  // connection is being set up or exists; empty: from nobody.
  std::function<bool(const std::string& peerId)> expectsVoiceSignal = {};
};

}  // namespace tessaryn::client
