// The Session: set-up and teardown, the discovery and link callbacks, the
// link-open sequence, the reachability pass and the view state. Each
// protocol concern is delegated to its unit; this file only wires them.
#include "client/session/session.hpp"

#include <algorithm>
#include <exception>

#include "client/calls/call_controller.hpp"
#include "client/discovery/location.hpp"
#include "client/links/ice_servers.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/clock.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "client/runtime/retry_scheduler.hpp"
#include "client/runtime/uncaught_failure.hpp"
#include "client/session/change_sync.hpp"
#include "client/session/dialler.hpp"
#include "client/session/direct_messaging.hpp"
#include "client/session/group_invitations.hpp"
#include "client/session/group_messaging.hpp"
#include "client/session/key_exchange.hpp"
#include "client/transfer/file_handlers.hpp"
#include "core/app/data_dir.hpp"

namespace tessaryn::client {
namespace {

const char* const kNotConnected = "peer is not connected";

// JSON has no set type, so a set becomes an array. std::set iterates in order, so equal sets give
// equal arrays whatever the order of insertion: b then a comes out as ["a","b"].
Json string_set(const std::set<std::string>& values) {
  return Json(std::vector<std::string>(values.begin(), values.end()));
}

std::string failure_text(std::exception_ptr failure) { return describe_failure(std::move(failure)).error; }

}  // namespace

// Members are built in the order the header declares them, not in the order of this list. That
// order matters: ctx_ dereferences dispatcher_, and groupMessaging_ dereferences messaging_, so
// each must follow the one it uses. The callbacks capture `this` and so may name members that are
// built later.
Session::Session(Preferences& prefs, SessionOptions options)
    : prefs_(prefs),
      options_(std::move(options)),
      metrics_(prefs),
      messages_(metrics_, reactions_, groups_),
      servers_(prefs, logger()),
      connMgr_([this] { refreshConnections(); }),
      signaling_(
          connMgr_,
          [this](const std::string& target, const SignalPayload& payload) { relaySignal(target, payload); },
          [this](const std::string& peerId) { return linkHandlers(peerId); }),
      dispatcher_(std::make_unique<Dispatcher>(metrics_)),
      typing_(
          [this](const std::set<std::string>& peers) {
            typingPeerIds_ = peers;
            changed();
          },
          options_.typingTimeout),
      localPresence_(options_.presence),
      messageNotices_([this](const MessageNotice& notice) {
        // The sound follows the notices' windows: one per notice shown.
        if (notifications_.notifyMessage) notifications_.notifyMessage(notice.title, notice.body);
        if (notifications_.playMessageSound) notifications_.playMessageSound();
      }),
      deliveryReceipts_(connMgr_),
      peerKeys_(connMgr_),
      ctx_{.connMgr = connMgr_,
           .fileMgr = nullptr,
           .typingMgr = typing_,
           .identityRef = identity_,
           .peerKeys = peerKeys_,
           .crSyncMap = crSyncMap_,
           .localSiteId = localSiteId_,
           .localPeerId = localPeerId_,
           .onCallSignal = {},
           .messages = messages_,
           .contacts = contacts_,
           .groups = groups_,
           .reactions = reactions_,
           .metrics = metrics_,
           .dispatcher = *dispatcher_,
           .presence = peerPresence_,
           .notifications = notifications_,
           .messageNotices = messageNotices_,
           .deliveryReceipts = deliveryReceipts_,
           .notifyOwnDevices = {},
           .lifetime = lifetime_},
      messaging_(std::make_unique<DirectMessaging>(ctx_)),
      groupMessaging_(std::make_unique<GroupMessaging>(ctx_, *messaging_)),
      changeSync_(std::make_unique<ChangeSync>(ctx_)),
      contactRequests_(std::make_unique<ContactRequests>(ctx_, prefs)),
      dialler_(std::make_unique<Dialler>(connMgr_, signaling_, [this] { return localDialIdentity(); })),
      admission_(ctx_, connMgr_, metrics_, options_.strangerLinkWindow),
      files_(std::make_unique<FileTransferManager>(
          connMgr_, messages_, identity_, [this] { filesObservable.notify(); }, options_.files)),
      calls_(std::make_unique<CallController>(connMgr_, peerPresence_, prefs, [this] { changed(); })) {
  // The file manager, the call controller and the change sync are built after ctx_, so their slots
  // start out empty and are filled here, before any handler is registered or set-up runs.
  ctx_.fileMgr = files_.get();
  ctx_.onCallSignal = [this](const std::string& peerId, const Json& message) {
    calls_->handleCallSignal(peerId, message);
  };
  ctx_.expectsVoiceSignal = [this](const std::string& peerId) { return calls_->expectsVoiceSignal(peerId); };
  // There is no discovery client until connectDiscovery() runs near the end of set-up; until then
  // the answer is false. True means the request was handed to the client, not that the peer
  // received it.
  contactRequests_->setServerSender([this](const std::string& target, const std::string& displayName) {
    if (!discovery_) return false;
    discovery_->sendContactRequest(target, displayName);
    return true;
  });
  register_contact_handlers(*dispatcher_, *contactRequests_);
  register_key_handlers(*dispatcher_);
  register_direct_messaging_handlers(*dispatcher_);
  register_group_handlers(*dispatcher_);
  changeSync_->registerHandlers(*dispatcher_);
  // ChangeSync is itself built from ctx_, so the context can only be given this way back to it
  // once both exist.
  ctx_.notifyOwnDevices = [this] { changeSync_->pushToOwnDevices(); };
  register_presence_handler(*dispatcher_);
  register_typing_handler(*dispatcher_);
  register_file_handlers(*dispatcher_);
  dispatcher_->setHandler("known-servers", [this](HandlerContext&, const std::string&, const Json& message) {
    return receiveKnownServers(message);
  });
}

Session::~Session() { stop(); }

// ---- set-up and teardown -----------------------------------------------------

Task<void> Session::start() {
  // started_ is never cleared, so a second call returns at once and the subscriptions and timers
  // below are set up only once.
  if (started_) co_return;
  started_ = true;
  // The session can be destroyed while any co_await below is pending. After each one `alive` is
  // tested first, and the short circuit keeps ended_, which is a member, from being read on a
  // destroyed object.
  auto alive = lifetime_.watch();
  stopPresence_ = localPresence_.start();
  unsubscribeStatus_ = localPresence_.observable.subscribe([this] { sendPresenceToAll(); });
  unsubscribePeerPresence_ = peerPresence_.observable.subscribe([this] { changed(); });
  unsubscribePeerKeys_ = peerKeys_.observable.subscribe([this] { changed(); });
  // The timer runs from the start of set-up, long before discovery is up; the connected_ test
  // makes those early ticks do nothing.
  reachability_ = Timer::every(options_.reachabilityInterval, [this] {
    if (connected_) runReachabilityPass();
  });
  metrics_.startPeriodicSave();

  // The stores come first because later steps read them: peerKeys_.load() takes messages_, and
  // dialContacts() walks the accepted contacts.
  co_await loadStores();
  if (!alive || ended_) co_return;
  Result<Json> info = co_await call("get_identity_info");
  if (!alive || ended_) co_return;
  // A failure here leaves the session started but idle: no identity, no discovery client and so no
  // links, until stop() or destruction.
  if (!info) {
    logger().app.warn("session set-up stopped:", info.error());
    co_return;
  }
  identity_ = IdentityRecord::fromInfo(*info);
  if (!identity_) co_return;
  // The public key serves as the peer ID. The user's other devices carry the same one, which is
  // why comparisons with *localPeerId_ elsewhere mean "one of our own devices".
  localPeerId_ = identity_->publicKey;
  changed();
  // The result waits in a local until the checks have passed; assigning the co_await straight to
  // localX25519_ could write into a session that is already gone.
  std::optional<std::string> localKey = co_await peerKeys_.load(*localPeerId_, messages_);
  if (!alive || ended_) co_return;
  localX25519_ = std::move(localKey);
  // A missing site ID does not end set-up. loadSiteId() only logs it and leaves localSiteId_
  // empty, and discovery still connects.
  co_await loadSiteId();
  if (!alive || ended_) co_return;
  // Before any link opens, so that the first one can resume them.
  co_await files_->restore(resolve_data_dir() / "transfers" / *localPeerId_);
  if (!alive || ended_) co_return;
  // Connecting comes last because it lets links open, and the link-open steps use the identity,
  // the key and the restored transfers prepared above.
  connectDiscovery();
  // Spawned rather than awaited, so a slow lookup does not hold up set-up; the client starts with
  // the cached location and is updated later.
  if (options_.lookUpLocation) spawn(lookUpLocation());
}

Task<void> Session::loadStores() {
  // The guard in start() can not protect the awaits inside this coroutine, so it watches the
  // lifetime itself. A stop() meanwhile is not tested here; start() does that when this returns.
  auto alive = lifetime_.watch();
  co_await groups_.load();
  if (!alive) co_return;
  co_await messages_.loadAll();
  if (!alive) co_return;
  co_await contacts_.load();
  if (!alive) co_return;
  co_await contacts_.migrate();
  if (!alive) co_return;
  Result<Json> rows = co_await call_for_list("db_get_cr_sync_states");
  if (!alive) co_return;
  if (!rows) {
    logger().sync.warn("failed to load cr-sync states:", rows.error());
    co_return;
  }
  for (const Json& row : *rows) {
    // A row without a text peer ID has no key to be stored under and is skipped. Other bad fields
    // only fall back: with lastSeenVersion "7", a text, the peer is kept with version 0. The type
    // tests also come before each row[...] read, since indexing a missing key of a const object is
    // not allowed.
    if (!row.is_object() || !row.value("peerId", Json()).is_string()) continue;
    const Json& version = row.value("lastSeenVersion", Json());
    crSyncMap_[row["peerId"].get<std::string>()] =
        CrSyncState{row.value("siteId", Json()).is_string() ? row["siteId"].get<std::string>() : "",
                    version.is_number_integer() ? version.get<std::int64_t>() : 0};
  }
  if (!rows->empty())
    logger().sync.info("loaded " + std::to_string(rows->size()) + " cr-sync states from disk");
}

Task<void> Session::loadSiteId() {
  auto alive = lifetime_.watch();
  Result<Json> site = co_await call("db_get_site_id");
  if (!alive) co_return;
  if (!site || !site->is_string()) {
    logger().sync.warn("failed to generate site ID", site ? std::string("not a text") : site.error());
    co_return;
  }
  localSiteId_ = site->get<std::string>();
  logger().sync.info("local site ID:", localSiteId_->substr(0, 8));
}

void Session::connectDiscovery() {
  auto geo = cached_location(prefs_, now_ms());
  // Needs localPeerId_ and identity_ to be set, as both are dereferenced; start() calls this only
  // after it has filled them.
  discovery_ = std::make_unique<DiscoveryClient>(*localPeerId_, identity_->name(), discoveryCallbacks(),
                                                 DiscoveryClient::Services{servers_, prefs_, logger()}, geo,
                                                 options_.discovery);
  discovery_->connect();
}

Task<void> Session::lookUpLocation() {
  auto alive = lifetime_.watch();
  auto geo = co_await locate(prefs_);
  // When no location was found the client keeps the cached one it was built with, since updateGeo
  // is not called.
  if (!alive || ended_ || !geo || !discovery_) co_return;
  discovery_->updateGeo(geo);
}

void Session::stop() {
  if (ended_) return;
  // Set before anything is closed, so that passes and set-up steps that run during or after the
  // teardown find it and give up. It also makes a second stop(), such as the destructor's, return
  // at once.
  ended_ = true;
  if (discovery_) discovery_->disconnect();
  connMgr_.closeAll();
  typing_.destroy();
  // These functions stay empty if start() never ran, and calling an empty std::function throws,
  // hence the tests.
  if (stopPresence_) stopPresence_();
  reachability_.cancel();
  // Cancelled after closeAll(), because the close of a link to an own device can arm this timer
  // through dialOwnDevicesAfter().
  reachabilitySoon_.cancel();
  if (unsubscribeStatus_) unsubscribeStatus_();
  if (unsubscribePeerPresence_) unsubscribePeerPresence_();
  if (unsubscribePeerKeys_) unsubscribePeerKeys_();
  contactRequests_->cleanup();
}

// ---- discovery callbacks ---------------------------------------------------------

DiscoveryCallbacks Session::discoveryCallbacks() {
  DiscoveryCallbacks cb;
  cb.onChallenge = [this](const std::string& nonce) { spawn(answerChallenge(nonce)); };
  cb.onConnected = [this](const std::string& url) { onConnected(url); };
  cb.onReconnecting = [this](int attempt) {
    reconnectAttempt_ = attempt;
    changed();
  };
  // Only the flag is cleared. The last network map stays, so listedOnline() goes on answering from
  // it, but dialContacts() does nothing until the next connection.
  cb.onDisconnected = [this] {
    connected_ = false;
    changed();
  };
  cb.onNetworkMap = [this](const NetworkMap& map) { onNetworkMap(map); };
  cb.onIceServers = [](const Json& servers) { setIceServers(servers); };
  cb.onSignal = [this](const std::string& from, const SignalPayload& payload) { onSignal(from, payload); };
  cb.onContactRequest = [this](const std::string& from, const std::string& name) {
    logger().sync.info("received contact request via server from " + peer8(from) + " (" + name + ")");
    contactRequests_->onServerContactRequest(from, name);
  };
  return cb;
}

// The nonce is taken by value because the coroutine may still run after the callback that passed a
// reference has returned.
Task<void> Session::answerChallenge(std::string nonce) {
  auto alive = lifetime_.watch();
  Json args = {{"x25519PublicHex", nonce}};
  Result<Json> signature = co_await call("sign_key_exchange", std::move(args));
  if (!alive || !discovery_) co_return;
  // Without a signature nothing is sent to the server; the failure shows in the log only.
  if (!signature || !signature->is_string()) {
    logger().auth.error("failed to sign challenge:",
                        signature ? std::string("not a text") : signature.error());
    co_return;
  }
  discovery_->sendChallengeResponse(signature->get<std::string>());
}

void Session::onConnected(const std::string& url) {
  connected_ = true;
  reconnectAttempt_ = 0;
  connectedServerUrl_ = url;
  hopping_ = false;
  // Arms the round in which every contact is dialled. It stays armed until dialContacts() sees
  // this device listed in a map.
  contactsDialDue_ = true;
  changed();
  dialOwnDevicesAfter(options_.reachabilityDelay);
}

// Own devices are tried once per discovery connection and again whenever
// the link to them ends: an offer sent while no twin was there, or one that
// crossed with a twin's and reached nobody, would otherwise leave the
// devices apart for good.
void Session::dialOwnDevicesAfter(std::chrono::milliseconds delay) {
  // The flag is set at once while the pass waits, so a network map that arrives within the delay
  // can already use it. With a delay of 5000 ms and a map after 2000 ms that lists this device,
  // the dial happens at 2000 ms and the later pass finds the flag cleared.
  selfDialDue_ = true;
  reachabilitySoon_ = Timer::after(delay, [this] {
    if (!ended_) runReachabilityPass();
  });
}

void Session::onNetworkMap(const NetworkMap& map) {
  // Stored before dialContacts() is called, which looks up in it who is online, this device
  // included.
  topology_ = map;
  std::vector<std::string> urls;
  for (const NetworkMapServer& server : map.servers) urls.push_back(server.url);
  servers_.merge(urls);  // wss:// ones only, beside the user's own (see ServerList)
  changed();
  dialContacts();
}

void Session::relaySignal(const std::string& target, const SignalPayload& payload) {
  if (!discovery_) return;
  // Only offers carry the device ID, which the receiving side hands to its dialler in onSignal().
  // The payload is const, so the offer is copied to add it; other signals pass unchanged.
  if (payload.type != SignalPayload::Type::Offer) return discovery_->sendSignal(target, payload);
  SignalPayload offer = payload;
  offer.deviceId = prefs_.get(kDeviceIdKey);
  discovery_->sendSignal(target, offer);
}

void Session::onSignal(const std::string& fromPeerId, const SignalPayload& payload) {
  if (signaling_.isStaleRenegotiation(fromPeerId, payload)) return;
  // Only an offer can start a link, so only offers go through admission. The dialler is asked
  // second and only if admission agreed; other signals go straight on to the signaling.
  if (payload.type == SignalPayload::Type::Offer &&
      (!admission_.admit(fromPeerId) || !dialler_->admitOffer(fromPeerId, payload.deviceId)))
    return;
  signaling_.onSignal(fromPeerId, payload);
}

// ---- link callbacks ------------------------------------------------------------

PeerLink::Handlers Session::linkHandlers(const std::string& peerId) {
  // Each handler keeps its own copy of peerId, because the handlers live on after the reference
  // passed in here may have ended.
  PeerLink::Handlers handlers;
  handlers.onOpen = [this, peerId] { return onLinkOpen(peerId); };
  handlers.onClose = [this, peerId](PeerLink& link, const std::optional<std::string>& reason) {
    onLinkClose(peerId, link, reason);
  };
  handlers.onMessage = [this, peerId](std::string text) { spawn(onLinkMessage(peerId, std::move(text))); };
  handlers.onTrack = [this, peerId](const TrackEvent& track) { calls_->handleTrack(peerId, track); };
  return handlers;
}

// Static and free of members, so a step that ends after the session is gone can still log its
// failure. The level also picks the log: Error goes to webrtc, any other level becomes a warning
// under crypto.
Task<void> Session::runStep(Task<void> step, const char* failure, LogLevel level) {
  try {
    co_await std::move(step);
  } catch (...) {
    const std::string error = failure_text(std::current_exception());
    if (level == LogLevel::Error) {
      logger().webrtc.error(failure, error);
    } else {
      logger().crypto.warn(failure, error);
    }
  }
}

Task<Result<void>> Session::onLinkOpen(std::string peerId) {
  auto alive = lifetime_.watch();
  logger().webrtc.info("data channel open with " + peer8(peerId));
  connMgr_.retryScheduler().scheduler().reset(peerId);
  connMgr_.notifyConnectionsChanged();
  // The link may have gone again by now. Then none of the steps below has anyone to talk to, and
  // the admission is not told of an opening.
  if (!connMgr_.get(peerId)) co_return Result<void>{};
  admission_.opened(peerId);
  // A link replaced by this one without closing first left its transfers
  // running; they end before anything below waits, so that a resumption the
  // peer asks for meanwhile is not ended with them.
  files_->markErrorForPeer(peerId);

  // Our key goes out before everything else and is awaited. The call gets a lifetime guard of its
  // own, as it can outlast the session.
  co_await send_key_exchange(connMgr_, localX25519_, peerId, lifetime_.watch());
  if (!alive || ended_) co_return Result<void>{};
  // Sync and the group keys are spawned so that neither delays the steps after it; runStep() keeps
  // a failure in one from reaching the others.
  spawn(runStep(changeSync_->startSync(peerId), "sync failed:", LogLevel::Error));
  if (auto urls = servers_.servers(); !urls.empty()) {
    Json known = {{"type", "known-servers"}, {"urls", urls}};
    send_to_peer(connMgr_, peerId, std::move(known));
  }
  spawn(runStep(resend_group_keys(ctx_, peerId), "failed to redistribute group keys:", LogLevel::Warn));
  contactRequests_->onLinkOpen(peerId);
  sendPresence(peerId);
  messaging_->onLinkOpen(peerId);
  // These include transfers that start() restored from disk before discovery was connected.
  for (const TransferRecord& record : files_->getResumableTransfers(peerId))
    files_->requestResume(peerId, record.fileId);
  announce_groups(ctx_, peerId);
  co_return Result<void>{};
}

void Session::onLinkClose(const std::string& peerId, PeerLink& link,
                          const std::optional<std::string>& reason) {
  logger().webrtc.info("data channel closed with " + peer8(peerId) + (reason ? " (" + *reason + ")" : ""));
  connMgr_.deleteLink(peerId, link);  // a replacement may sit there already
  connMgr_.notifyConnectionsChanged();
  // Skipped when a replacement link is registered under the same ID, as the peer then still holds
  // its admission.
  if (!connMgr_.get(peerId)) admission_.closed(peerId);
  typing_.clearPeer(peerId);
  // Transfers moved on to a replacement link are not this link's to end.
  if (!link_open(connMgr_, peerId)) files_->markErrorForPeer(peerId);
  peerKeys_.forgetPeerVersion(peerId);
  calls_->cleanupForPeer(peerId);
  peerPresence_.clearStatus(peerId);
  // Without a discovery connection there is nothing to arm here: onConnected() arms the own-device
  // dial itself when the connection returns.
  if (connected_ && localPeerId_ && peerId == *localPeerId_ && !link_open(connMgr_, peerId))
    dialOwnDevicesAfter(kOwnDeviceRedialDelay);
  // Strangers and unanswered requests are not retried. Signals travel through discovery, so
  // without a client a retry could not reach the peer either.
  if (isAcceptedContact(peerId) && discovery_) {
    connMgr_.retryScheduler().scheduleRetry(peerId, [this, peerId] { return retryFired(peerId); });
    // Notified a second time because scheduling the retry can change which peers count as
    // reconnecting, and the first call came before it.
    connMgr_.notifyConnectionsChanged();
  }
}

Task<void> Session::retryFired(std::string peerId) {
  // The contact may have been removed or changed between scheduling and firing; the retry is then
  // cancelled instead of dialling someone who is no longer accepted.
  if (!isAcceptedContact(peerId)) {
    connMgr_.retryScheduler().scheduler().cancel(peerId);
    connMgr_.notifyConnectionsChanged();
    co_return;
  }
  logger().webrtc.debug("contact " + peer8(peerId) + " not in topology, waiting for discovery");
  dialler_->dialIfDue(peerId, listedOnline(peerId));
}

Task<void> Session::onLinkMessage(std::string peerId, std::string text) {
  // This task is spawned, so no caller is waiting to receive an exception; it is caught and logged
  // here, and one bad message does not affect the next.
  try {
    co_await dispatcher_->dispatch(ctx_, std::move(peerId), std::move(text));
  } catch (...) {
    logger().webrtc.error("unhandled error in message handler:", failure_text(std::current_exception()));
  }
}

// ---- passes, presence, connections -------------------------------------------

bool Session::isAcceptedContact(const std::string& peerId) const {
  auto relation = contacts_.relation(peerId);
  return relation && relation->status == "accepted";
}

bool Session::listedOnline(const std::string& peerId) const {
  // Before the first map nobody counts as online.
  if (!topology_) return false;
  return std::any_of(topology_->peers.begin(), topology_->peers.end(),
                     [&](const NetworkMapPeer& peer) { return peer.peerId == peerId; });
}

bool Session::isLinked(const std::string& peerId) const {
  if (link_open(connMgr_, peerId)) return true;
  // Our own ID counts as linked without a link when the map lists it, since this device may be the
  // one listed.
  return localPeerId_ && peerId == *localPeerId_ && listedOnline(peerId);
}

std::optional<DialIdentity> Session::localDialIdentity() const {
  // None until start() has learned the peer ID. A missing device ID does not prevent dialling; it
  // leaves that field empty.
  if (!localPeerId_) return std::nullopt;
  return DialIdentity{*localPeerId_, prefs_.get(kDeviceIdKey).value_or("")};
}

void Session::dialContacts() {
  if (!connected_ || ended_) return;
  // The first map that lists this device after connecting: not before, an
  // earlier map would use the once-per-connection tries up.
  const bool listed = localPeerId_ && listedOnline(*localPeerId_);
  // Once per discovery connection every contact is dialled whatever the
  // order: one that still holds a link to this installation's previous run
  // (killed, or cut off) sees that link as healthy and would not dial. A
  // peer whose request we accepted learns it only on a link, so it is
  // always dialled. A crossing with the peer's own offer keeps one link.
  const bool anyOrder = contactsDialDue_ && listed;
  // Used up only when it was acted on. Say the first map after connecting lists only others:
  // anyOrder is false and both flags stay set. The second lists this device: every contact is
  // dialled in any order, and then the own devices. From the third on, only incoming contacts are
  // dialled in any order and the rest go by dialIfDue().
  if (anyOrder) contactsDialDue_ = false;
  for (const Contact& contact : contacts_.accepted()) {
    // A peer with a retry under way is left to the scheduler, whose retryFired() dials it;
    // dialling here too would make two attempts at once.
    if (connMgr_.isReconnecting(contact.peerId)) continue;
    if (anyOrder || contact.direction == "incoming")
      dialler_->dialInAnyOrder(contact.peerId, listedOnline(contact.peerId));
    else
      dialler_->dialIfDue(contact.peerId, listedOnline(contact.peerId));
  }
  // Own devices are tried once per discovery connection: a device that
  // comes later dials this one itself.
  if (selfDialDue_ && listed) {
    selfDialDue_ = false;
    dialler_->dialIfDue(*localPeerId_, true);
  }
}

void Session::runReachabilityPass() {
  // The loop only counts and logs; the dialling is done by dialContacts() at the end, which
  // applies its own conditions.
  std::size_t unreachable = 0;
  for (const Contact& contact : contacts_.accepted()) {
    const std::string& peerId = contact.peerId;
    if (link_open(connMgr_, peerId) || connMgr_.isReconnecting(peerId)) continue;
    if (localPeerId_ && peerId == *localPeerId_ && listedOnline(peerId)) continue;
    logger().webrtc.debug("contact " + peer8(peerId) + " not in topology, waiting for discovery");
    ++unreachable;
  }
  if (unreachable > 0)
    logger().webrtc.debug(std::to_string(unreachable) + " contacts not yet reachable via discovery");
  dialContacts();
}

void Session::sendPresence(const std::string& peerId) {
  const std::string& status = localPresence_.status();
  // Any other status is kept local: peers are sent nothing and go on with what they last heard.
  if (status != kStatusOnline && status != kStatusAway) return;
  Json presence = {{"type", "presence"}, {"status", status}};
  send_to_peer(connMgr_, peerId, std::move(presence));
}

void Session::sendPresenceToAll() {
  for (const std::string& peerId : connMgr_.getConnectedPeerIds()) sendPresence(peerId);
}

void Session::refreshConnections() {
  // The two sets are copies taken at this moment. The accessors and state() read these copies, not
  // the connection manager, so they are as fresh as the last notification.
  connectedPeerIds_ = connMgr_.getConnectedPeerIds();
  reconnectingPeerIds_ = connMgr_.getReconnectingPeerIds();
  changed();
}

void Session::changed() { stateObservable.notify(); }

// Only contacts and own devices get here (sender_rules); the list takes the
// first ten, wss:// only, and never touches the user's own servers.
Task<void> Session::receiveKnownServers(Json message) {
  servers_.receiveKnownServers(message["urls"]);
  // Nothing here waits; the co_return makes the function a coroutine, which yields the Task that
  // the handler has to return.
  co_return;
}

// ---- view state ------------------------------------------------------------------

std::string Session::getPeerPresence(const std::string& peerId) const {
  return peerPresence_.shownStatus(peerId, isLinked(peerId));
}

Json Session::state() const {
  Json out = Json::object();
  out["connected"] = connected_;
  out["reconnectAttempt"] = reconnectAttempt_;
  out["hopping"] = hopping_;
  out["identity"] = identity_ ? identity_->toJson() : Json(nullptr);
  out["connectedPeerIds"] = string_set(connectedPeerIds_);
  out["reconnectingPeerIds"] = string_set(reconnectingPeerIds_);
  out["typingPeerIds"] = string_set(typingPeerIds_);
  out["botPeerIds"] = peerPresence_.botPeerIds();
  Json presence = Json::object();
  // Presence is given for accepted contacts only; a linked stranger shows in connectedPeerIds but
  // not here.
  for (const Contact& contact : contacts_.accepted())
    presence[contact.peerId] = getPeerPresence(contact.peerId);
  out["peerPresence"] = std::move(presence);
  out["topology"] = topology_ ? topology_->toJson() : Json(nullptr);
  out["connectedServerUrl"] = connectedServerUrl_ ? Json(*connectedServerUrl_) : Json(nullptr);
  // Both updates merge their fields into the top level instead of nesting them, so a key that
  // occurs twice takes the later value.
  out.update(peerKeys_.toJson());
  out.update(filesState());
  out["activeCall"] = calls_->activeCall() ? calls_->activeCall()->toJson() : Json(nullptr);
  out["callError"] = calls_->callError() ? Json(*calls_->callError()) : Json(nullptr);
  return out;
}

Json Session::filesState() const {
  Json offers = Json::array(), dirOffers = Json::array(), transfers = Json::array();
  for (const FileOfferRecord& offer : files_->getOffers()) offers.push_back(offer.toJson());
  for (const DirOfferRecord& offer : files_->getDirOffers()) dirOffers.push_back(offer.toJson());
  for (const TransferRecord& transfer : files_->getTransfers()) transfers.push_back(transfer.toJson());
  return Json{{"fileOffers", std::move(offers)},
              {"dirOffers", std::move(dirOffers)},
              {"fileTransfers", std::move(transfers)}};
}

// ---- operations ------------------------------------------------------------------

void Session::switchNode(const std::string& url) {
  // Stays true until onConnected() clears it, so the views can tell a chosen move to another
  // server from a lost connection.
  hopping_ = true;
  connMgr_.closeAll();
  connMgr_.notifyConnectionsChanged();
  // Before set-up has made the client there is nothing to move, and only the preference is
  // recorded.
  if (discovery_) discovery_->connectToServer(url);
  servers_.setPreferredServer(url);
  changed();
}

Task<Result<std::optional<std::string>>> Session::sendFileOffer(std::string peerId, std::string path) {
  if (!link_open(connMgr_, peerId)) co_return fail(kNotConnected);
  co_return co_await files_->sendOffer(std::move(peerId), std::move(path));
}

Task<Result<std::optional<std::string>>> Session::sendDirOffer(std::string peerId, std::string path,
                                                               std::optional<std::vector<SharedFile>> files) {
  auto alive = lifetime_.watch();
  if (!link_open(connMgr_, peerId)) co_return fail(kNotConnected);
  // No list and an empty list differ: without one the directory is read, while an empty one is
  // taken as given and no folder is read.
  if (!files) {
    Json args = {{"path", path}};
    Result<Json> entries = co_await call_for_list("list_directory", std::move(args));
    // The session is gone, so files_ must not be touched; the answer is the same "no ID" as for a
    // refused offer, not an error.
    if (!alive) co_return std::optional<std::string>();
    if (!entries) co_return std::move(entries).take_error();
    files.emplace();
    for (const Json& entry : *entries) {
      // An entry without is_dir counts as a file. A folder holding a.txt of 10 bytes and a
      // subfolder sub thus offers one file, a.txt with size 10.
      if (entry.value("is_dir", false)) continue;
      files->push_back(
          {entry.value("name", ""), entry.value("path", ""), entry.value("size", std::int64_t{0})});
    }
  }
  co_return files_->sendDirOffer(peerId, path, *files);
}

Task<Result<void>> Session::respondToContactRequest(std::string peerId, bool accepted) {
  Result<void> answered = contactRequests_->respondToContactRequest(peerId, accepted);
  // Dialled only once the answer was recorded without error and was a yes. The order is ignored
  // because the peer does not yet know it was accepted and can not be expected to dial.
  if (answered && accepted) dialler_->dialInAnyOrder(peerId, listedOnline(peerId));
  co_return answered;
}

}  // namespace tessaryn::client
