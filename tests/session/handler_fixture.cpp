// The in-process engine and the remote peers of the session tests; see
// handler_fixture.hpp.
#include "tests/session/handler_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "client/links/ice_servers.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/protocol/wire.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/session/key_exchange.hpp"

namespace tessaryn::test {

using namespace std::chrono_literals;

// Builds the engine side of a session in the test process and the remote peers that talk to it. A
// text reaches the dispatcher either directly through deliver, which runs it to its end, or over a
// real link, where it is only spawned. What the engine sends goes the other way, into the peer's
// `received` list. A host has to exist before linkTo is called and must outlive the peers linked
// to it.
HandlerContextFixture::HandlerContextFixture()
    : ctx{.connMgr = connMgr,
          .fileMgr = nullptr,
          .typingMgr = typing,
          .identityRef = identity,
          .peerKeys = peerKeys,
          .crSyncMap = crSync,
          .localSiteId = localSiteId,
          .localPeerId = localPeerId,
          .onCallSignal = {},
          .messages = stores.messages,
          .contacts = stores.contacts,
          .groups = stores.groups,
          .reactions = stores.reactions,
          .metrics = stores.metrics,
          .dispatcher = dispatcher,
          .presence = presence,
          .notifications = notifications,
          .messageNotices = messageNotices,
          .deliveryReceipts = receipts,
          .notifyOwnDevices = {},
          .lifetime = lifetime} {}

void HandlerContextFixture::endWindows() {
  // The list is emptied before the callbacks run. A callback that opens a new window adds it to
  // the fresh list, so the loop is not disturbed and that window stays open until the next call.
  for (const std::function<void()>& ended : std::exchange(openWindows, {})) ended();
}

void HandlerContextFixture::deliver(const std::string& peerId, const Json& message) {
  deliverText(peerId, client::wire(message));
}

void HandlerContextFixture::deliverText(const std::string& peerId, const std::string& text) {
  run_task(dispatcher.dispatch(ctx, peerId, text));
}

HandlerHost::HandlerHost(const std::string& displayName) {
  // Set before linkTo creates a link, so that both ends can meet over loopback within one process.
  client::setIceHostAddresses({"127.0.0.1"});
  core.run("setup_identity", {{"username", "engine-" + displayName},
                              {"password", "correct horse battery"},
                              {"displayName", displayName}});
  identity = client::IdentityRecord::fromInfo(core.run("get_identity_info"));
  if (!identity) throw std::runtime_error("no identity after setup");
  // The public key doubles as the peer id. Without it peerId() would throw, hence the check above.
  localPeerId = identity->publicKey;
  client::register_key_handlers(dispatcher);
  notifications.notifyContactRequest = [this](const std::string& name, const std::string& peer) {
    requestNotices.emplace_back(name, peer);
  };
  notifications.notifyContactAccepted = [this](const std::string& name, const std::string& peer) {
    acceptedNotices.emplace_back(name, peer);
  };
}

// A peer that was never linked has neither link nor engine and is left alone. Otherwise the
// engine's end is also taken out of the registry, because its callbacks point to this object.
LinkedPeer::~LinkedPeer() {
  if (link) link->close();
  if (!engine) return;
  if (auto local = engine->connMgr.get(peerId())) local->close();
  engine->connMgr.deleteLink(peerId());
}

void LinkedPeer::linkTo(HandlerHost& engine) {
  this->engine = &engine;
  const std::string remoteId = peerId();
  // The remote end is created first, since the engine's signal callback uses `link`. Signals pass
  // straight from one end to the other without a server; one that finds no registered engine end
  // is dropped.
  link = client::PeerLink::create(
      engine.peerId(),
      [&engine, remoteId](const client::SignalPayload& payload) {
        if (auto local = engine.connMgr.get(remoteId)) local->handleSignal(payload);
      },
      {.onOpen = [] { return client::PeerLink::opened(); },
       .onClose = {},
       .onMessage = [this](std::string text) { received.push_back(Json::parse(text)); },
       .onTrack = {}});
  auto local = engine.connMgr.getOrCreate(
      remoteId, [this](const client::SignalPayload& payload) { link->handleSignal(payload); },
      {.onOpen = [] { return client::PeerLink::opened(); },
       .onClose = {},
       .onMessage =
           [&engine, remoteId](std::string text) {
             // Spawned, not run to its end, because this callback is itself called from the
             // running loop.
             client::spawn(engine.dispatcher.dispatch(engine.ctx, remoteId, std::move(text)));
           },
       .onTrack = {}});
  // Only the engine's side makes an offer, and only once both ends exist to exchange signals.
  local->createOffer();
  // Both ends must report open, as one can do so before the other and a send from the slower one
  // would come too early.
  if (!client::run_until([&] { return local->isOpen() && link->isOpen(); }, 20s))
    throw std::runtime_error("the link to the engine did not open");
}

std::vector<std::string> LinkedPeer::kinds() const {
  std::vector<std::string> out;
  for (const Json& message : received) out.push_back(message.value("type", ""));
  return out;
}

std::vector<Json> LinkedPeer::ofKind(const std::string& kind) const {
  std::vector<Json> out;
  std::copy_if(received.begin(), received.end(), std::back_inserter(out),
               [&](const Json& message) { return message.value("type", "") == kind; });
  return out;
}

bool LinkedPeer::waitFor(const std::string& kind, std::size_t count) const {
  // Counts everything received since linking, not just new arrivals, so a test waiting for a
  // second message of a kind must pass 2.
  return client::run_until([&] { return ofKind(kind).size() >= count; }, 20s);
}

bool LinkedPeer::flush() const {
  // Counted before sending so that flush can be repeated: with one flush text already received, it
  // waits for the second. A failed send returns false without waiting.
  const std::size_t before = ofKind("flush").size();
  return client::send_to_peer(engine->connMgr, peerId(), Json{{"type", "flush"}}) &&
         waitFor("flush", before + 1);
}

Json key_exchange(const TestKeyPair& signer, const std::string& x25519, Json appVersion) {
  // The signature covers only the key's hex text, so adding or leaving out appVersion does not
  // affect it.
  Json message = {
      {"type", "key-exchange"}, {"x25519PublicKey", x25519}, {"signature", signer.signHex(x25519)}};
  if (!appVersion.is_null()) message["appVersion"] = std::move(appVersion);
  return message;
}

}  // namespace tessaryn::test
