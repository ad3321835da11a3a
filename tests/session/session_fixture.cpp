// The session tests' fixtures: a started Session and a hand-made remote peer.
#include "tests/session/session_fixture.hpp"

#include <gtest/gtest.h>

#include "client/links/ice_servers.hpp"
#include "client/protocol/wire.hpp"
#include "client/runtime/clock.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"

namespace tessaryn::test {

using namespace std::chrono_literals;

// Sets up both ends of a session test on one discovery server: the local Session, and a RemotePeer
// that needs no Session of its own. SessionEnv starts the server first, because its URL becomes
// the default that the Session is built with; start() must then run before a test relies on the
// connection. In RemotePeer, discovery callbacks pass incoming signals to signaling_, signaling_
// opens links in links_, and each text that a link delivers ends up in received_. Waits poll a
// condition up to a time limit and report failure instead of hanging.
client::SessionOptions quick_session_options() {
  client::SessionOptions options;
  options.discovery.backoffBase = 100ms;
  options.discovery.backoffCap = 500ms;
  options.discovery.backoffJitter = 10ms;
  options.reachabilityDelay = 50ms;
  options.lookUpLocation = false;
  return options;
}

SessionEnv::SessionEnv(client::SessionOptions options) {
  client::setIceHostAddresses({"127.0.0.1"});
  server.emplace();
  defaultServer = std::make_unique<DefaultServerOverride>(server->url());
  core.run("setup_identity",
           {{"username", "session-tests"}, {"password", "correct horse battery"}, {"displayName", "Me"}});
  // The lambda holds this, so the SessionEnv must stay where it was built while the session lives.
  options.presence.clock = [this] { return presenceNow; };
  session = std::make_unique<client::Session>(prefs, options);
}

void SessionEnv::start() {
  run_task(session->start());
  // ASSERT_TRUE needs a void function, and on a timeout it leaves only start(): the caller carries
  // on.
  ASSERT_TRUE(client::run_until([&] { return session->connected(); }, 10s));
}

const std::string& SessionEnv::localPeerId() const { return session->identity()->publicKey; }

RemotePeer::RemotePeer(const std::string& serverUrl, std::string displayName)
    : prefs_(dir_ / "preferences.json"), servers_(prefs_, client::logger()) {
  // Signaling and discovery call each other. Signaling is built first, so its send callback has to
  // check for a discovery_ that does not exist yet.
  signaling_ = std::make_unique<client::LinkSignaling>(
      links_,
      [this](const std::string& target, const client::SignalPayload& payload) {
        if (discovery_) discovery_->sendSignal(target, payload);
      },
      [this](const std::string&) {
        client::PeerLink::Handlers handlers;
        handlers.onMessage = [this](std::string text) {
          // With exceptions off, malformed text becomes a discarded value. It is still recorded,
          // and receivedOfType() passes over it because it is not an object.
          Json parsed = Json::parse(text, nullptr, false);
          received_.push_back(parsed);
          if (onReceive) onReceive(parsed);
        };
        return handlers;
      });
  client::DiscoveryCallbacks cb;
  cb.onConnected = [this](const std::string&) { connected_ = true; };
  cb.onDisconnected = [this] { connected_ = false; };
  cb.onNetworkMap = [this](const client::NetworkMap& map) {
    // Each map replaces the last one whole, so a peer that has left is no longer listed when
    // offer() checks.
    listed_.clear();
    for (const client::NetworkMapPeer& peer : map.peers) listed_.insert(peer.peerId);
  };
  cb.onChallenge = [this](const std::string& nonce) {
    discovery_->sendChallengeResponse(keys_.signHex(nonce));
  };
  cb.onIceServers = [](const Json& servers) { client::setIceServers(servers); };
  cb.onSignal = [this](const std::string& from, const client::SignalPayload& payload) {
    signaling_->onSignal(from, payload);
  };
  discovery_ = std::make_unique<client::DiscoveryClient>(
      keys_.peerId(), std::move(displayName), cb,
      client::DiscoveryClient::Services{servers_, prefs_, client::logger()});
  discovery_->connectToServer(serverUrl);
  // EXPECT_TRUE, because fatal assertions cannot be used in a constructor.
  EXPECT_TRUE(client::run_until([&] { return connected_; }, 10s));
}

RemotePeer::~RemotePeer() {
  links_.closeAll();
  if (discovery_) discovery_->disconnect();
}

bool RemotePeer::offer(const std::string& peerId) {
  // Signals relay only between peers that proved their keys: both are then listed.
  if (!client::run_until([&] { return listed_.contains(peerId) && listed_.contains(this->peerId()); }, 10s))
    return false;
  signaling_->connect(peerId);
  return true;
}

bool RemotePeer::dial(const std::string& peerId) {
  // The two waits add up: 10 s to be listed and 15 s to open, so a failed dial can take 25 s.
  return offer(peerId) && client::run_until([&] { return linkOpen(peerId); }, 15s);
}

bool RemotePeer::linkOpen(const std::string& peerId) const {
  auto link = links_.get(peerId);
  return link && link->isOpen();
}

bool RemotePeer::send(const std::string& peerId, const Json& message) {
  return links_.sendTo(peerId, client::wire(message));
}

// Skips client::wire, so a test can send text that is not a valid message; the result of the send
// is dropped.
void RemotePeer::sendText(const std::string& peerId, const std::string& text) { links_.sendTo(peerId, text); }

void RemotePeer::closeLink(const std::string& peerId) {
  if (auto link = links_.get(peerId)) link->close();
  links_.deleteLink(peerId);
}

void RemotePeer::abandonLink(const std::string& peerId) {
  // Moving the pointer into abandoned_ keeps an owner, so removing the link from the registry does
  // not destroy it.
  if (auto link = links_.get(peerId)) abandoned_.push_back(std::move(link));
  links_.deleteLink(peerId);
}

std::vector<Json> RemotePeer::receivedOfType(const std::string& type) const {
  std::vector<Json> out;
  for (const Json& message : received_)
    if (message.is_object() && message.value("type", "") == type) out.push_back(message);
  return out;
}

Json chat_from(const std::string& sender, const std::string& recipient, const std::string& body,
               const std::string& id) {
  // The caller picks the id, so the same chat can be sent twice to test duplicates.
  return {{"type", "chat"},
          {"message",
           {{"id", id},
            {"senderPeerId", sender},
            {"senderName", "Remote"},
            {"recipientPeerId", recipient},
            {"body", body},
            {"timestamp", client::now_ms()},
            {"encrypted", false},
            {"messageType", "text"}}}};
}

}  // namespace tessaryn::test
