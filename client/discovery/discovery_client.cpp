// The discovery client's connection cycle, message handling and sending; see
// discovery_client.hpp.
#include "client/discovery/discovery_client.hpp"

#include <glib.h>

#include <algorithm>

#include "client/discovery/server_list.hpp"
#include "client/runtime/glib_ptr.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "core/app/bounded_json.hpp"
#include "core/app/utf16.hpp"

namespace tessaryn::client {
namespace {

// Keeps one socket to a discovery server and finds the next server when it is lost. connect()
// picks a URL and opens the socket, onOpen() registers, and onText() bounds, parses and routes a
// message through kRoutes to a handler that checks its fields before calling back. onClose()
// chooses the next server and sets a timer that leads back to connect(). Serial numbers tell the
// current socket from one that disconnect() left closing, so a late close is credited to the right
// one.
const std::string* text_field(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Doubling stops once the cap is reached, so a large attempt number cannot overflow. With the
// defaults, attempts 1 to 5 wait 1, 2, 4, 8 and 16 s; attempt 6 reaches 32 s and is cut to 30 s,
// before jitter.
std::chrono::milliseconds reconnect_wait(int attempt, std::chrono::milliseconds jitter,
                                         const DiscoveryTiming& timing) {
  auto wait = timing.backoffBase;
  for (int i = 1; i < attempt && wait < timing.backoffCap; ++i) wait *= 2;
  return std::min(wait, timing.backoffCap) + jitter;
}

// A message type without an entry here is dropped silently by onText().
const DiscoveryClient::Route DiscoveryClient::kRoutes[] = {
    {"signal", &DiscoveryClient::handleSignal},
    {"contact-request", &DiscoveryClient::handleContactRequest},
    {"challenge", &DiscoveryClient::handleChallenge},
    {"ping", &DiscoveryClient::handlePing},
    {"network-map", &DiscoveryClient::handleNetworkMap},
    {"ice-servers", &DiscoveryClient::handleIceServers},
    {"error", &DiscoveryClient::handleError},
};

// Opens nothing; the first socket comes with connect() or connectToServer().
DiscoveryClient::DiscoveryClient(std::string peerId, std::string displayName, DiscoveryCallbacks handlers,
                                 Services services, std::optional<GeoPoint> geo, DiscoveryTiming timing)
    : peerId_(std::move(peerId)),
      displayName_(std::move(displayName)),
      handlers_(std::move(handlers)),
      services_(services),
      geo_(geo),
      timing_(timing) {}

DiscoveryClient::~DiscoveryClient() = default;

// Index 0 means the preferred server when it is listed; any other index
// picks that entry of the list, modulo its length.
std::string DiscoveryClient::chooseUrl(const std::vector<std::string>& list, std::size_t index) const {
  // The list must not be empty, since front() and the modulo below both rely on that; connect()
  // and onClose() check before calling.
  if (index == 0) {
    auto preferred = services_.servers.preferredServer();
    if (preferred && std::find(list.begin(), list.end(), *preferred) != list.end()) return *preferred;
    return list.front();
  }
  return list[index % list.size()];
}

// The walk after the first retry: index 0, then every entry that index 0 did
// not already stand for, and — when index 0 meant a preferred server further
// down — index list.size(), which reaches the first entry. Every listed
// server thus comes up within list.size() attempts.
std::size_t DiscoveryClient::nextServerIndex(const std::vector<std::string>& list) const {
  const std::string first = chooseUrl(list, 0);
  // For the list A, B, C with B preferred, index 0 means B and the ring is 0, 2, 3, where 3 wraps
  // to A. The walk then goes B, C, A and back to B.
  std::vector<std::size_t> ring{0};
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i] != first) ring.push_back(i);
  if (first != list.front()) ring.push_back(list.size());
  for (std::size_t k = 0; k < ring.size(); ++k)
    if (chooseUrl(list, ring[k]) == currentServerUrl_) return ring[(k + 1) % ring.size()];
  // The current URL is not in the ring, for example a server reached through connectToServer(), so
  // the walk starts at the beginning.
  return 0;
}

// The ID is created on first use and stored, so later registrations send the same one. A failed
// store is ignored and the fresh ID is still used.
std::string DiscoveryClient::deviceId() {
  if (auto stored = services_.prefs.get(kDeviceIdKey)) return *stored;
  const std::string id = GCharPtr(g_uuid_string_random()).get();
  (void)services_.prefs.set(kDeviceIdKey, id);
  return id;
}

std::unique_ptr<WebSocket> DiscoveryClient::openSocket(const std::string& url) {
  // Serials start at 1, so the initial 0 in wsSerial_ and closingSerial_ matches no socket. The
  // close handler captures its own number by value, because wsSerial_ may have moved on by the
  // time it runs.
  const std::uint64_t serial = nextSerial_++;
  wsSerial_ = serial;
  return std::make_unique<WebSocket>(url, WebSocket::Handlers{
                                              .onOpen = [this] { onOpen(); },
                                              .onText = [this](std::string_view text) { onText(text); },
                                              .onError =
                                                  [this](std::string_view message) {
                                                    services_.log.discovery.warn("websocket connect failed:",
                                                                                 std::string(message));
                                                  },
                                              .onClose = [this, serial] { onClose(serial); },
                                          });
}

void DiscoveryClient::connect() {
  shouldReconnect_ = true;
  reconnectTimeout_.cancel();
  const auto list = services_.servers.servers();
  // A target given by connectToServer() needs no server list, so an empty list stops the attempt
  // only without one.
  if (!targetUrl_ && list.empty()) {
    services_.log.discovery.warn("no server URLs available, skipping connection");
    return;
  }
  // The target is used up by this one attempt; later reconnections choose from the list again.
  std::string url = targetUrl_ ? *std::exchange(targetUrl_, std::nullopt) : chooseUrl(list, serverIndex_);
  currentServerUrl_ = url;
  services_.log.discovery.info("connecting to", url);
  if (ws_) ws_->detach();  // a second connect replaces the socket quietly
  ws_ = openSocket(url);
  // Armed before the socket opens, so a connection attempt that hangs is also closed when the
  // heartbeat runs out.
  armHeartbeat();
}

void DiscoveryClient::disconnect() {
  shouldReconnect_ = false;
  cancelTimers();
  if (!ws_) return;
  // Forgotten here, but its close still raises onDisconnected.
  closing_ = std::move(ws_);
  closingSerial_ = wsSerial_;
  closing_->close();
}

void DiscoveryClient::connectToServer(const std::string& url) {
  targetUrl_ = url;
  ws_.reset();  // detached: no onDisconnected, no reconnection from it
  cancelTimers();
  connect();
}

// The location is kept even while offline and goes out with the next registration. Clearing it
// sends nothing; the next registration just leaves it out.
void DiscoveryClient::updateGeo(std::optional<GeoPoint> geo) {
  geo_ = geo;
  if (geo_ && ws_ && ws_->isOpen()) send(Json{{"type", "geo-update"}, {"geo", to_json(*geo_)}});
}

void DiscoveryClient::sendChallengeResponse(const std::string& signatureHex) {
  send(Json{{"type", "challenge-response"}, {"signature", signatureHex}});
}

void DiscoveryClient::sendSignal(const std::string& targetPeerId, const SignalPayload& payload) {
  send(Json{{"type", "signal"}, {"targetPeerId", targetPeerId}, {"payload", payload.toJson()}});
}

void DiscoveryClient::sendContactRequest(const std::string& targetPeerId, const std::string& displayName) {
  send(Json{{"type", "contact-request"}, {"targetPeerId", targetPeerId}, {"displayName", displayName}});
}

// Nothing is queued: a message sent without an open socket, or over the length limit, is lost and
// the caller isn't told.
void DiscoveryClient::send(const Json& message) {
  if (!ws_ || !ws_->isOpen()) return;
  const std::string text = dump_json(message);
  if (utf16_length(text) > kMaxSignalingMessageLength) {
    services_.log.discovery.warn("outgoing signaling message too large, dropping");
    return;
  }
  ws_->send(text);
}

void DiscoveryClient::onOpen() {
  // The attempt count is not cleared at once. If the connection drops before this timer fires,
  // cancelTimers() stops it and the waits keep growing.
  stableTimeout_ = Timer::after(timing_.stableAfter, [this] { reconnectAttempt_ = 0; });
  // A later connect() starts from the preferred server again, wherever the walk had got to.
  serverIndex_ = 0;
  Json hello = {
      {"type", "register"}, {"peerId", peerId_}, {"displayName", displayName_}, {"deviceId", deviceId()}};
  if (geo_) hello["geo"] = to_json(*geo_);
  // Registration goes out before onConnected, so whatever that callback sends follows it.
  send(hello);
  if (handlers_.onConnected) handlers_.onConnected(currentServerUrl_);
}

void DiscoveryClient::onText(std::string_view text) {
  // Measured before parsing, so an oversized text costs no parse.
  if (utf16_length(text) > kMaxSignalingMessageLength) {
    services_.log.discovery.warn("rejected oversized signaling message");
    return;
  }
  auto message = parse_bounded_json(text);
  if (!message) {
    services_.log.discovery.error("failed to parse server message:", message.error());
    return;
  }
  // The pointer refers into the parsed message, which outlives the handler call below.
  const std::string* type = message->is_object() ? text_field(*message, "type") : nullptr;
  if (!type) return;
  for (const auto& route : kRoutes)
    if (route.type == *type) return (this->*route.handle)(*message);
}

void DiscoveryClient::onClose(std::uint64_t serial) {
  // The socket left by disconnect() is checked first: it reports its end but touches neither the
  // timers nor a newer connection.
  if (serial == closingSerial_ && closing_) {
    closing_.reset();
    if (handlers_.onDisconnected) handlers_.onDisconnected();
    return;
  }
  // A close from a socket that has since been replaced is ignored.
  if (serial != wsSerial_ || !ws_) return;
  cancelTimers();
  ws_.reset();
  if (handlers_.onDisconnected) handlers_.onDisconnected();
  // Read after the callback, so a disconnect() made inside onDisconnected still prevents the
  // retry.
  if (!shouldReconnect_) return;

  const int attempt = ++reconnectAttempt_;
  const auto list = services_.servers.servers();
  if (!list.empty()) {
    // The first retry takes the index of the server just lost, as the drop may be brief, or 0 if
    // it is no longer listed. From the second attempt on, the walk moves along the list.
    if (attempt == 1) {
      auto used = std::find(list.begin(), list.end(), currentServerUrl_);
      serverIndex_ = used == list.end() ? 0 : static_cast<std::size_t>(used - list.begin());
    } else {
      serverIndex_ = nextServerIndex(list);
    }
  }
  const std::string next = list.empty() ? "" : chooseUrl(list, serverIndex_);
  services_.log.discovery.info("will try", next, "(attempt #" + std::to_string(attempt) + ")");
  if (handlers_.onReconnecting) handlers_.onReconnecting(attempt);
  // The upper bound is exclusive, so 500 gives 0 to 499 ms. A zero setting is handled apart
  // because the range must not be empty.
  const auto jitter = std::chrono::milliseconds(
      timing_.backoffJitter.count() > 0
          ? g_random_int_range(0, static_cast<gint32>(timing_.backoffJitter.count()))
          : 0);
  // connect() reads the server list afresh when the timer fires; the modulo in chooseUrl() keeps
  // the saved index valid if the list has shrunk.
  reconnectTimeout_ = Timer::after(reconnect_wait(attempt, jitter, timing_), [this] { connect(); });
}

void DiscoveryClient::cancelTimers() {
  heartbeatTimeout_.cancel();
  reconnectTimeout_.cancel();
  stableTimeout_.cancel();
}

void DiscoveryClient::armHeartbeat() {
  heartbeatTimeout_ = Timer::after(timing_.heartbeat, [this] {
    services_.log.discovery.warn("heartbeat timeout, closing");
    // The socket stays in ws_, so its close counts as a lost connection and onClose() plans a
    // retry, unlike after disconnect().
    if (ws_) ws_->close();
  });
}

void DiscoveryClient::handleSignal(const Json& message) {
  const std::string* from = text_field(message, "fromPeerId");
  // A missing payload becomes a failed result, so it shares the check and the warning with a
  // malformed one.
  auto payload = message.contains("payload") ? SignalPayload::fromJson(message["payload"])
                                             : Result<SignalPayload>(fail("no payload"));
  if (!from || !payload) return services_.log.discovery.warn("invalid signal payload");
  if (handlers_.onSignal) handlers_.onSignal(*from, *payload);
}

void DiscoveryClient::handleContactRequest(const Json& message) {
  const std::string* from = text_field(message, "fromPeerId");
  const std::string* name = text_field(message, "displayName");
  if (!from || !name) return services_.log.discovery.warn("invalid contact-request payload");
  if (handlers_.onContactRequest) handlers_.onContactRequest(*from, *name);
}

void DiscoveryClient::handleChallenge(const Json& message) {
  const std::string* nonce = text_field(message, "nonce");
  if (!nonce) return services_.log.discovery.warn("invalid challenge payload");
  if (handlers_.onChallenge) handlers_.onChallenge(*nonce);
}

// Pings alone extend the heartbeat; other traffic does not.
void DiscoveryClient::handlePing(const Json&) {
  send(Json{{"type", "pong"}});
  armHeartbeat();
}

void DiscoveryClient::handleNetworkMap(const Json& message) {
  auto map = message.contains("topology") ? NetworkMap::fromJson(message["topology"]) : std::nullopt;
  if (!map) return services_.log.discovery.warn("invalid network-map payload");
  if (handlers_.onNetworkMap) handlers_.onNetworkMap(*map);
}

// Just the outer array is checked; its entries are passed on as received.
void DiscoveryClient::handleIceServers(const Json& message) {
  auto servers = message.find("servers");
  if (servers == message.end() || !servers->is_array()) return;
  if (handlers_.onIceServers) handlers_.onIceServers(*servers);
}

// A server error is logged and nothing more: the connection stays up and no callback runs.
void DiscoveryClient::handleError(const Json& message) {
  if (const std::string* text = text_field(message, "message")) services_.log.discovery.error(*text);
}

}  // namespace tessaryn::client
