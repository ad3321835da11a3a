// The discovery server's connections, message handling and timers; see
// discovery_server.hpp and PROTOCOL.md.
#include "server/discovery_server.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "core/app/bounded_json.hpp"
#include "core/app/utf16.hpp"
#include "server/challenge.hpp"
#include "server/network_map.hpp"
#include "server/turn_credentials.hpp"

namespace tessaryn::discovery {
namespace {

// Both limits are counted in UTF-16 units by is_bounded_text. A longer value makes handleRegister
// refuse the payload; nothing is truncated.
constexpr std::size_t kMaxDisplayName = 256;  // UTF-16 units
constexpr std::size_t kMaxDeviceId = 128;
// A client frame of 65 536 UTF-16 units is at most 3 bytes per unit in UTF-8.
constexpr std::size_t kMaxFrameBytes = 3 * kMaxMessageLength;

// A missing key gives false just like a value of another type, so callers may use get_ref<const
// std::string&>() once this has returned true.
bool is_text_field(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string();
}

// The type test has to come first: message[key] on a const object needs the key to exist, and
// get_ref needs it to hold a string.
bool is_bounded_text(const Json& message, const char* key, std::size_t max_units) {
  return is_text_field(message, key) && utf16_length(message[key].get_ref<const std::string&>()) <= max_units;
}

// The bounds are inclusive: lat 90 with lng -180 passes, lat 90.5 does not. Extra members are
// tolerated here and left behind by geo_json.
bool is_geo_point(const Json& geo) {
  if (!geo.is_object()) return false;
  auto lat = geo.find("lat");
  auto lng = geo.find("lng");
  if (lat == geo.end() || lng == geo.end() || !lat->is_number() || !lng->is_number()) return false;
  const double la = lat->get<double>();
  const double lo = lng->get<double>();
  return la >= -90 && la <= 90 && lo >= -180 && lo <= 180;
}

// Needs a value that passed is_geo_point. Copying just the two numbers keeps whatever else the
// client put in the object out of the network map.
Json geo_json(const Json& geo) { return Json{{"lat", geo["lat"]}, {"lng", geo["lng"]}}; }

// Registered IDs and relay targets both pass through here, so they meet as the same key in
// by_peer_ whatever case the client used. Taking unsigned char matters because std::tolower is
// undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return text;
}

// Called when the sender's stage is below the route's. No stage is below Open, so the second text
// stands for Verified.
std::string_view stage_refusal(Stage needs) {
  return needs == Stage::Registered ? "register first" : "prove your key first";
}

}  // namespace

// The stage is a minimum, not an exact match. Handlers that must not run twice, such as register
// and challenge-response, check for a later stage themselves. Pong is open to unregistered
// connections because pingAll pings those too.
const DiscoveryServer::Route DiscoveryServer::kRoutes[] = {
    {"register", Stage::Open, &DiscoveryServer::handleRegister},
    {"challenge-response", Stage::Registered, &DiscoveryServer::handleChallengeResponse},
    {"pong", Stage::Open, &DiscoveryServer::handlePong},
    {"geo-update", Stage::Registered, &DiscoveryServer::handleGeoUpdate},
    {"signal", Stage::Verified, &DiscoveryServer::handleSignal},
    {"contact-request", Stage::Verified, &DiscoveryServer::handleContactRequest},
};

// The options parameter is moved from at once, so later initialisers must read options_. That
// works because options_ is declared before listener_ in the class.
DiscoveryServer::DiscoveryServer(boost::asio::io_context& io, ServerOptions options)
    : io_(io),
      options_(std::move(options)),
      listener_(io, "tessaryn-discovery/" TESSARYN_VERSION, options_.max_connections_per_address,
                Listener::Handlers{[this] { return health(); },
                                   [this](std::unique_ptr<WebSocketStream> stream, std::string address) {
                                     accept(std::move(stream), std::move(address));
                                   }}),
      ping_timer_(io),
      map_timer_(io) {}

DiscoveryServer::~DiscoveryServer() {
  listener_.close();
  // Connections hold a reference to this server, so the map's hold on them is released here, while
  // the other members still exist.
  connections_.clear();
}

Result<std::string> DiscoveryServer::listen() {
  auto port = listener_.listen(options_.bind, options_.port);
  if (!port) return std::move(port).take_error();
  // A colon in the bind address marks IPv6, which a URL must put in brackets to keep it apart from
  // the port.
  const bool v6 = options_.bind.find(':') != std::string::npos;
  const std::string url =
      "ws://" + (v6 ? "[" + options_.bind + "]" : options_.bind) + ":" + std::to_string(*port);
  // Must be set before the federation is built, since selfEntry() copies it into what other
  // servers see. The return value remains the socket's own URL even when a public one is
  // configured.
  public_url_ = options_.public_url.empty() ? url : options_.public_url;
  if (options_.redis) {
    // Text arriving from another server is delivered with no connection excepted, because its
    // sender's connection is not one of ours.
    federation_ = std::make_unique<Federation>(
        io_, *options_.redis, selfEntry(),
        Federation::Handlers{
            [this] { return localPeers(); },
            [this](const std::string& peer_id, SharedText text) { deliver(peer_id, text, nullptr); },
            [this] { mapChanged(); }});
    federation_->start();
  }
  ping_timer_.start(std::chrono::milliseconds(options_.ping_interval_ms), [this] { return pingAll(); });
  return url;
}

// Without a federation, done runs before this returns. Otherwise Federation::leave calls it,
// possibly later, so the server has to stay alive until then.
void DiscoveryServer::shutdown(std::function<void()> done) {
  listener_.close();
  ping_timer_.stop();
  map_timer_.stop();
  if (!federation_) return done();
  federation_->leave(std::move(done));
}

void DiscoveryServer::accept(std::unique_ptr<WebSocketStream> stream, std::string address) {
  // IDs only rise, which makes iteration over connections_ follow arrival order.
  const std::uint64_t id = next_id_++;
  auto c =
      std::make_shared<ClientConnection>(*this, std::move(stream), address, id,
                                         RateLimiter(options_.messages_per_second, options_.message_burst));
  // The map must own the connection before reading starts, because forget expects to find it
  // there.
  connections_.emplace(id, c);
  c->start(kMaxFrameBytes);
  // One deadline covers both registering and proving; handleChallengeResponse stops it. The
  // callback holds a raw pointer because the timer is a member of the connection, and a shared_ptr
  // would make the connection keep itself alive.
  c->auth_deadline.start(std::chrono::milliseconds(options_.auth_timeout_ms), [c = c.get()] {
    c->refuse("registration timeout");
    return false;
  });
}

void DiscoveryServer::receive(ClientConnection& c, bool is_text, std::string_view text) {
  if (c.stage == Stage::Closing) return;
  // The budget is charged before the frame is looked at, so binary, oversized and malformed frames
  // cost as much as good ones.
  if (!c.limiter.take()) return c.reportRateLimited();
  if (!is_text) return c.sendError("binary frames are not accepted");
  // The limit is in UTF-16 units, not bytes: a character of 3 UTF-8 bytes counts as one unit,
  // which is why the frame limit is three times as large.
  if (utf16_length(text) > kMaxMessageLength) return c.sendError("message too large");
  auto parsed = parse_bounded_json(text);
  if (!parsed || !parsed->is_object()) return c.sendError("message is not a JSON object");
  if (!is_text_field(*parsed, "type")) return c.sendError("message has no type");
  // Refers into parsed, which outlives the handler call below.
  const auto& kind = (*parsed)["type"].get_ref<const std::string&>();
  for (const auto& route : kRoutes) {
    if (route.type != kind) continue;
    // Relies on the declaration order of Stage: Open, Registered, Verified, Closing.
    if (c.stage < route.needs) return c.sendError(stage_refusal(route.needs));
    return (this->*route.handle)(c, *parsed);
  }
  c.sendError("unknown message type");
}

// The connection has ended; it is destroyed once its last pending operation lets go.
void DiscoveryServer::forget(ClientConnection& c) {
  if (c.listed) {
    auto it = by_peer_.find(c.peer_id);
    // Has to be read before the erase, which may move another connection to the front. An entry in
    // by_peer_ is never left empty, so front() is valid.
    const bool spoke_for_peer = it->second.front() == &c;
    std::erase(it->second, &c);
    // Removing the empty entry is what tells publishPeer that the peer has gone.
    if (it->second.empty()) by_peer_.erase(it);
    c.listed = false;
    // With connections [a, b], the end of a publishes b's name and place instead. The end of b
    // publishes nothing, since a still speaks for the peer.
    if (spoke_for_peer) publishPeer(c.peer_id);
    mapChanged();
  }
  // A non-empty peer_id means handleRegister counted this connection, proven or not.
  if (!c.peer_id.empty()) --registered_;
  // Comes last because it gives up the map's ownership of c.
  connections_.erase(c.id);
}

// The payload is checked in full before any state changes, so after an "invalid register payload"
// error the client is still at Open and may try again.
void DiscoveryServer::handleRegister(ClientConnection& c, const Json& message) {
  if (c.stage != Stage::Open) return c.sendError("already registered");
  // A missing geo and a null one both mean that the peer shows no location.
  const bool geo_ok = !message.contains("geo") || message["geo"].is_null() || is_geo_point(message["geo"]);
  if (!is_text_field(message, "peerId") || !is_peer_id(message["peerId"].get_ref<const std::string&>()) ||
      !is_bounded_text(message, "displayName", kMaxDisplayName) ||
      !is_bounded_text(message, "deviceId", kMaxDeviceId) || !geo_ok)
    return c.sendError("invalid register payload");
  // Counts registered connections, not distinct peers: with max_peers 2, two devices of one peer
  // fill the server. Unproven connections count as well.
  if (registered_ >= options_.max_peers) return c.refuse("server full");
  ++registered_;
  c.stage = Stage::Registered;
  c.peer_id = lower(message["peerId"].get<std::string>());
  c.display_name = message["displayName"].get<std::string>();
  c.device_id = message["deviceId"].get<std::string>();
  c.geo = message.contains("geo") && !message["geo"].is_null() ? geo_json(message["geo"]) : Json(nullptr);
  c.nonce = make_challenge_nonce();
  // Must follow the assignment of peer_id, from which the TURN credential is made.
  sendIceServers(c);
  c.send(Json{{"type", "challenge"}, {"nonce", c.nonce}});
}

// A missing signature is answered with an error and may be sent again, while a signature that does
// not verify ends the connection. The nonce is cleared after success, and the stage check turns
// away a second proof.
void DiscoveryServer::handleChallengeResponse(ClientConnection& c, const Json& message) {
  if (c.stage == Stage::Verified) return c.sendError("already verified");
  if (!is_text_field(message, "signature")) return c.sendError("invalid challenge-response payload");
  if (!verify_challenge(c.peer_id, c.nonce, message["signature"].get_ref<const std::string&>()))
    return c.refuse("challenge failed");
  c.stage = Stage::Verified;
  c.nonce.clear();
  c.auth_deadline.stop();
  c.listed = true;
  // Creates the entry for a peer's first proven connection. A later one goes to the back and does
  // not change what is published about the peer.
  auto& connections = by_peer_[c.peer_id];
  connections.push_back(&c);
  if (connections.size() == 1) publishPeer(c.peer_id);
  mapChanged();
}

void DiscoveryServer::handlePong(ClientConnection& c, const Json&) { c.awaiting_pong = false; }

// Accepted before the proof too; then the place is just stored and goes out once the connection is
// listed. Unlike register, null is refused here, so an update can move a location but not withdraw
// it.
void DiscoveryServer::handleGeoUpdate(ClientConnection& c, const Json& message) {
  if (!message.contains("geo") || !is_geo_point(message["geo"]))
    return c.sendError("invalid geo-update payload");
  c.geo = geo_json(message["geo"]);
  if (!c.listed) return;
  // The map shows the place of the peer's front connection, so an update from another device is
  // stored without being published. at() cannot throw, because a listed connection is in by_peer_.
  if (by_peer_.at(c.peer_id).front() == &c) publishPeer(c.peer_id);
  mapChanged();
}

// The target's format is not checked: an ID that nobody has proven ends in relay as "peer not
// online".
void DiscoveryServer::handleSignal(ClientConnection& c, const Json& message) {
  if (!is_text_field(message, "targetPeerId") || !message.contains("payload") ||
      !message["payload"].is_object())
    return c.sendError("invalid signal payload");
  relay(c, message);
}

void DiscoveryServer::handleContactRequest(ClientConnection& c, const Json& message) {
  if (!is_text_field(message, "targetPeerId") || !is_text_field(message, "displayName"))
    return c.sendError("invalid contact-request payload");
  relay(c, message);
}

// Delivers the message as it came, with fromPeerId set to the sender's proven
// ID, to every other proven connection of the target peer, here and on the
// other servers of the federation.
void DiscoveryServer::relay(ClientConnection& from, const Json& message) {
  const std::string target = lower(message["targetPeerId"].get<std::string>());
  Json relayed = message;
  // Overwrites whatever fromPeerId the client may have sent, so receivers see the ID this
  // connection has proven.
  relayed["fromPeerId"] = from.peer_id;
  auto text = std::make_shared<const std::string>(dump_json(relayed));
  auto local = by_peer_.find(target);
  // The sender's own connection does not count. A peer with two devices can reach the other one,
  // but with a single device it is told "peer not online".
  const bool here =
      local != by_peer_.end() && std::any_of(local->second.begin(), local->second.end(),
                                             [&](const ClientConnection* to) { return to != &from; });
  const bool elsewhere = federation_ && federation_->holds(target);
  if (!here && !elsewhere) return from.sendError("peer not online");
  // Measured again because adding fromPeerId can push a message that was just within the limit
  // beyond it.
  if (utf16_length(*text) > kMaxMessageLength) return from.sendError("message too large to relay");
  if (here) deliver(target, text, &from);
  if (elsewhere) federation_->relay(target, *text);
}

void DiscoveryServer::deliver(const std::string& peer_id, const SharedText& text,
                              const ClientConnection* except) {
  auto target = by_peer_.find(peer_id);
  if (target == by_peer_.end()) return;
  for (ClientConnection* to : target->second)
    if (to != except) to->send(text);
}

void DiscoveryServer::sendIceServers(ClientConnection& c) {
  Json servers = options_.ice_servers;
  if (!options_.turn_urls.empty()) {
    const auto lifetime = std::chrono::seconds(options_.turn_ttl_s);
    // The credential carries an absolute expiry, hence the system clock. The renewal time below
    // uses the steady clock, so adjusting the system time does not shift it. With a turn_ttl_s of
    // 3600, renewal falls due after 1800 seconds and is sent by the next pingAll.
    const auto expires = std::chrono::system_clock::now() + lifetime;
    const auto credential = make_turn_credential(
        options_.turn_secret, c.peer_id,
        std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count());
    servers.push_back({{"urls", options_.turn_urls},
                       {"username", credential.username},
                       {"credential", credential.credential}});
    // Fresh ones are sent when half the lifetime has passed.
    c.ice_servers_due = std::chrono::steady_clock::now() + lifetime / 2;
  }
  c.send(Json{{"type", "ice-servers"}, {"servers", servers}});
}

// Reads by_peer_ as it stands, so callers must update the index first.
void DiscoveryServer::publishPeer(const std::string& peer_id) {
  if (!federation_) return;
  auto it = by_peer_.find(peer_id);
  if (it == by_peer_.end())
    federation_->peerUnlisted(peer_id);
  else
    federation_->peerListed(mapPeer(*it->second.front()));
}

MapPeer DiscoveryServer::mapPeer(const ClientConnection& c) const {
  return {c.peer_id, c.display_name, public_url_, c.geo};
}

// One entry per peer: its first proven connection speaks for it.
std::vector<MapPeer> DiscoveryServer::localPeers() const {
  std::vector<MapPeer> peers;
  peers.reserve(by_peer_.size());
  for (const auto& [id, c] : connections_)
    if (c->listed && by_peer_.at(c->peer_id).front() == c.get()) peers.push_back(mapPeer(*c));
  return peers;
}

MapServer DiscoveryServer::selfEntry() const {
  return {public_url_, peerCount(),
          options_.geo ? Json{{"lat", options_.geo->lat}, {"lng", options_.geo->lng}} : Json(nullptr),
          TESSARYN_VERSION};
}

// Drops connections that left the previous ping unanswered, pings the rest.
bool DiscoveryServer::pingAll() {
  static const auto ping = std::make_shared<const std::string>(R"({"type":"ping"})");
  const auto now = std::chrono::steady_clock::now();
  // Nothing called in this loop may run forget before returning, since that would erase from
  // connections_ during the iteration.
  for (auto& [id, c] : connections_) {
    if (c->stage == Stage::Closing) continue;
    // A connection has one interval to answer: with 30 seconds, a ping sent at 30 that is still
    // unanswered at 60 gets it dropped.
    if (c->awaiting_pong) {
      c->drop();
      continue;
    }
    // Open connections are passed over because they have no peer_id to make a credential for.
    if (!options_.turn_urls.empty() && c->stage != Stage::Open && now >= c->ice_servers_due)
      sendIceServers(*c);
    c->awaiting_pong = true;
    c->send(ping);
  }
  return true;
}

// The first change starts the timer and later ones ride along, since broadcastMap reads the state
// when it fires. With an interval of 1000 ms, changes at 0, 300 and 900 ms lead to one broadcast.
void DiscoveryServer::mapChanged() {
  if (map_timer_.running()) return;
  map_timer_.start(std::chrono::milliseconds(options_.map_interval_ms), [this] {
    broadcastMap();
    return false;
  });
}

// This server first, then the rest of the federation, then the --peer-servers
// it does not already list; each peer ID once.
void DiscoveryServer::broadcastMap() {
  std::vector<MapServer> servers{selfEntry()};
  std::vector<MapPeer> peers = localPeers();
  // Starts with this server's URL, so that naming it in --peer-servers does not list it twice.
  std::set<std::string> listed_urls{public_url_};
  std::set<std::string> listed_peers;
  for (const auto& peer : peers) listed_peers.insert(peer.peer_id);
  if (federation_) {
    for (const FederatedServer* remote : federation_->servers()) {
      servers.push_back(remote->server);
      listed_urls.insert(remote->server.url);
      // Local entries win over remote ones. Among remote servers the first by URL wins, because
      // servers() returns them sorted.
      for (const auto& peer : remote->peers)
        if (listed_peers.insert(peer.peer_id).second) peers.push_back(peer);
    }
  }
  // Nothing is known about these servers but their URL, hence no peers, no location and an empty
  // version.
  for (const auto& url : options_.peer_servers)
    if (listed_urls.insert(url).second) servers.push_back({url, 0, nullptr, ""});
  const auto text = std::make_shared<const std::string>(network_map_message(servers, peers));
  for (const auto& [id, c] : connections_)
    if (c->stage == Stage::Verified) c->send(text);
}

// nodes: the live servers of the federation (or this one) and the --peer-servers
// not among them; peers: distinct peer IDs proven anywhere in it.
std::string DiscoveryServer::health() const {
  // Sets count a server or peer once however many sources name it. URLs are compared as plain
  // strings, so two spellings of one address count as two nodes.
  std::set<std::string> urls{public_url_};
  std::set<std::string> peers;
  for (const auto& [peer_id, connections] : by_peer_) peers.insert(peer_id);
  if (federation_) {
    for (const FederatedServer* remote : federation_->servers()) {
      urls.insert(remote->server.url);
      for (const auto& peer : remote->peers) peers.insert(peer.peer_id);
    }
  }
  urls.insert(options_.peer_servers.begin(), options_.peer_servers.end());
  return dump_json(Json{{"nodes", urls.size()}, {"peers", peers.size()}});
}

}  // namespace tessaryn::discovery
