// Session: the composition root of the peer protocol while an identity is
// unlocked. It owns the stores, the discovery client, the link registry with
// its signaling, the dispatcher and every protocol unit, wires their
// callbacks together, and runs the set-up and teardown sequences and the
// link-open and link-close steps. The views (and the bridge) read the view
// state and its change notifications here, and reach each unit through its
// accessor for its operations; the session itself forwards none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/discovery/discovery_client.hpp"
#include "client/discovery/network_map.hpp"
#include "client/discovery/server_list.hpp"
#include "client/links/connection_manager.hpp"
#include "client/links/link_signaling.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_presence.hpp"
#include "client/runtime/lifetime.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "client/session/contact_requests.hpp"
#include "client/session/delivery_receipts.hpp"
#include "client/session/dialler.hpp"
#include "client/session/link_admission.hpp"
#include "client/session/local_presence.hpp"
#include "client/session/notification_coalescer.hpp"
#include "client/session/notifications.hpp"
#include "client/session/peer_keys.hpp"
#include "client/session/typing_tracker.hpp"
#include "client/stores/contact_store.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "client/stores/reaction_store.hpp"
#include "client/transfer/file_transfer_manager.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class Dispatcher;
class CallController;
class ChangeSync;
class DirectMessaging;
class GroupMessaging;
class Preferences;

// How long after the link to its own devices ends a device dials them again.
inline constexpr std::chrono::milliseconds kOwnDeviceRedialDelay{5000};

// The clocks of a session; tests shorten them.
struct SessionOptions {
  DiscoveryTiming discovery;
  PresenceTiming presence;
  std::chrono::milliseconds typingTimeout = kTypingTimeout;
  std::chrono::milliseconds reachabilityInterval{30000};
  std::chrono::milliseconds reachabilityDelay{500};  // after each discovery connection
  bool lookUpLocation = true;                        // off where no network may be used
  std::chrono::milliseconds strangerLinkWindow = kStrangerLinkWindow;
  FileTransferManager::Options files;
};

class Session {
 public:
  explicit Session(Preferences& prefs, SessionOptions options = {});
  ~Session();  // teardown, if stop() did not run
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Set-up: stores, identity, keys, site ID, discovery. Ends early (and
  // quietly) when there is no identity or the session was stopped meanwhile.
  Task<void> start();
  // Teardown; the session can not be started again.
  void stop();
  bool running() const { return started_ && !ended_; }

  // ---- view state -------------------------------------------------------
  bool connected() const { return connected_; }
  int reconnectAttempt() const { return reconnectAttempt_; }
  bool hopping() const { return hopping_; }
  const std::optional<IdentityRecord>& identity() const { return identity_; }
  std::set<std::string> connectedPeerIds() const { return connectedPeerIds_; }
  std::set<std::string> reconnectingPeerIds() const { return reconnectingPeerIds_; }
  const std::set<std::string>& typingPeerIds() const { return typingPeerIds_; }
  // "online", "away" or "offline".
  std::string getPeerPresence(const std::string& peerId) const;
  const std::optional<NetworkMap>& topology() const { return topology_; }
  const std::optional<std::string>& connectedServerUrl() const { return connectedServerUrl_; }

  // File transfer: `fileOffers` (offers waiting for an answer), `dirOffers`
  // (received directory offers) and `fileTransfers` (the transfer table).
  Json filesState() const;

  // Every view-state field above as one object; sets as arrays.
  Json state() const;
  // Notified whenever a field of state() may have changed, except the file
  // fields, which change with every chunk.
  Observable stateObservable;
  // Notified whenever an offer list or the transfer table changed.
  Observable filesObservable;

  // ---- operations that span units ------------------------------------------
  void switchNode(const std::string& url);
  // Files, only over an open link ("peer is not connected" otherwise). An
  // offer answers its file or directory ID, or none when it was refused
  // (the reason is logged). A directory offer without a file list offers
  // the files the directory holds (not its subfolders).
  Task<Result<std::optional<std::string>>> sendFileOffer(std::string peerId, std::string path);
  Task<Result<std::optional<std::string>>> sendDirOffer(
      std::string peerId, std::string path, std::optional<std::vector<SharedFile>> files = std::nullopt);
  // An accepted request also dials the peer.
  Task<Result<void>> respondToContactRequest(std::string peerId, bool accepted);

  // ---- what the session owns, for the bridge and the shell ---------------
  MessageStore& messages() { return messages_; }
  ContactStore& contacts() { return contacts_; }
  GroupStore& groups() { return groups_; }
  ReactionStore& reactions() { return reactions_; }
  MetricsStore& metrics() { return metrics_; }
  PeerPresence& peerPresence() { return peerPresence_; }
  // The window owner reports activity and focus here.
  LocalPresence& localPresence() { return localPresence_; }
  // The shell or bridge fills these; empty hooks do nothing.
  Notifications& notifications() { return notifications_; }
  PeerKeys& peerKeys() { return peerKeys_; }
  DirectMessaging& messaging() { return *messaging_; }
  GroupMessaging& groupMessaging() { return *groupMessaging_; }
  ContactRequests& contactRequests() { return *contactRequests_; }
  ConnectionManager& connMgr() { return connMgr_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  HandlerContext& handlerContext() { return ctx_; }
  FileTransferManager& files() { return *files_; }
  // The one call of this session (`activeCall`, `callError` are in state()).
  CallController& calls() { return *calls_; }

 private:
  // Set-up steps.
  Task<void> loadStores();
  Task<void> loadSiteId();
  void connectDiscovery();
  Task<void> lookUpLocation();
  // Discovery callbacks.
  DiscoveryCallbacks discoveryCallbacks();
  Task<void> answerChallenge(std::string nonce);
  void onConnected(const std::string& url);
  void onNetworkMap(const NetworkMap& map);
  void relaySignal(const std::string& target, const SignalPayload& payload);
  void onSignal(const std::string& fromPeerId, const SignalPayload& payload);
  // Link callbacks.
  PeerLink::Handlers linkHandlers(const std::string& peerId);
  // One step of the link-open sequence; a failure is logged and the sequence goes on.
  static Task<void> runStep(Task<void> step, const char* failure, LogLevel level);
  Task<Result<void>> onLinkOpen(std::string peerId);
  void onLinkClose(const std::string& peerId, PeerLink& link, const std::optional<std::string>& reason);
  Task<void> retryFired(std::string peerId);
  Task<void> onLinkMessage(std::string peerId, std::string text);
  Task<void> receiveKnownServers(Json message);
  // Passes, presence, connections.
  bool isAcceptedContact(const std::string& peerId) const;
  bool listedOnline(const std::string& peerId) const;
  bool isLinked(const std::string& peerId) const;
  std::optional<DialIdentity> localDialIdentity() const;
  void dialContacts();
  void runReachabilityPass();
  void dialOwnDevicesAfter(std::chrono::milliseconds delay);
  void sendPresence(const std::string& peerId);
  void sendPresenceToAll();
  void refreshConnections();
  void changed();

  Preferences& prefs_;
  SessionOptions options_;

  MetricsStore metrics_;
  ReactionStore reactions_;
  GroupStore groups_;
  MessageStore messages_;
  ContactStore contacts_;
  ServerList servers_;

  ConnectionManager connMgr_;
  LinkSignaling signaling_;
  std::unique_ptr<DiscoveryClient> discovery_;
  std::unique_ptr<Dispatcher> dispatcher_;
  TypingTracker typing_;
  LocalPresence localPresence_;
  PeerPresence peerPresence_;
  Notifications notifications_;
  NotificationCoalescer messageNotices_;
  DeliveryReceipts deliveryReceipts_;
  PeerKeys peerKeys_;

  std::optional<IdentityRecord> identity_;
  std::optional<std::string> localPeerId_;
  std::optional<std::string> localX25519_;
  CrSyncMap crSyncMap_;
  std::optional<std::string> localSiteId_;

  bool connected_ = false;
  int reconnectAttempt_ = 0;
  bool hopping_ = false;
  std::set<std::string> connectedPeerIds_;
  std::set<std::string> reconnectingPeerIds_;
  std::set<std::string> typingPeerIds_;
  std::optional<NetworkMap> topology_;
  std::optional<std::string> connectedServerUrl_;

  HandlerContext ctx_;
  std::unique_ptr<DirectMessaging> messaging_;
  std::unique_ptr<GroupMessaging> groupMessaging_;
  std::unique_ptr<ChangeSync> changeSync_;
  std::unique_ptr<ContactRequests> contactRequests_;
  std::unique_ptr<Dialler> dialler_;
  LinkAdmission admission_;
  std::unique_ptr<FileTransferManager> files_;
  std::unique_ptr<CallController> calls_;

  bool started_ = false;
  bool ended_ = false;
  bool selfDialDue_ = false;
  bool contactsDialDue_ = false;
  std::function<void()> stopPresence_;
  std::function<void()> unsubscribeStatus_;
  std::function<void()> unsubscribePeerPresence_;  // presence and bot marks show in the view state
  std::function<void()> unsubscribePeerKeys_;
  Timer reachability_;
  Timer reachabilitySoon_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
