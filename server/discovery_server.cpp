// The discovery server's connections, message handling and timers; see
// discovery_server.hpp and PROTOCOL.md.
#include "server/discovery_server.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/app/bounded_json.hpp"
#include "core/app/utf16.hpp"
#include "server/challenge.hpp"
#include "server/network_map.hpp"

namespace tessaryn::discovery {
namespace {

constexpr std::size_t kMaxDisplayName = 256;  // UTF-16 units
constexpr std::size_t kMaxDeviceId = 128;
// A client frame of 65 536 UTF-16 units is at most 3 bytes per unit in UTF-8.
constexpr guint64 kMaxFrameBytes = 3 * kMaxMessageLength;

bool is_text(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string();
}

bool is_bounded_text(const Json& message, const char* key, std::size_t max_units) {
  return is_text(message, key) && utf16_length(message[key].get_ref<const std::string&>()) <= max_units;
}

bool is_geo_point(const Json& geo) {
  if (!geo.is_object()) return false;
  auto lat = geo.find("lat");
  auto lng = geo.find("lng");
  if (lat == geo.end() || lng == geo.end() || !lat->is_number() || !lng->is_number()) return false;
  const double la = lat->get<double>();
  const double lo = lng->get<double>();
  return la >= -90 && la <= 90 && lo >= -180 && lo <= 180;
}

Json geo_json(const Json& geo) { return Json{{"lat", geo["lat"]}, {"lng", geo["lng"]}}; }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return text;
}

std::string_view stage_refusal(Stage needs) {
  return needs == Stage::Registered ? "register first" : "prove your key first";
}

}  // namespace

const DiscoveryServer::Route DiscoveryServer::kRoutes[] = {
    {"register", Stage::Open, &DiscoveryServer::handle_register},
    {"challenge-response", Stage::Registered, &DiscoveryServer::handle_challenge_response},
    {"pong", Stage::Open, &DiscoveryServer::handle_pong},
    {"geo-update", Stage::Registered, &DiscoveryServer::handle_geo_update},
    {"signal", Stage::Verified, &DiscoveryServer::handle_signal},
    {"contact-request", Stage::Verified, &DiscoveryServer::handle_contact_request},
};

DiscoveryServer::DiscoveryServer(ServerOptions options)
    : options_(std::move(options)),
      server_(static_cast<SoupServer*>(soup_server_new("server-header", "tessaryn-discovery/" TESSARYN_VERSION " ", nullptr))) {
  soup_server_add_websocket_handler(server_.get(), nullptr, nullptr, nullptr, &DiscoveryServer::on_websocket, this,
                                    nullptr);
  soup_server_add_handler(server_.get(), "/health", &DiscoveryServer::on_health, this, nullptr);
}

DiscoveryServer::~DiscoveryServer() {
  soup_server_disconnect(server_.get());
  connections_.clear();
}

Result<std::string> DiscoveryServer::listen() {
  GObjectPtr<GSocketAddress> address(g_inet_socket_address_new_from_string(options_.bind.c_str(), options_.port));
  if (!address) return fail("invalid bind address: " + options_.bind);
  GError* error = nullptr;
  if (!soup_server_listen(server_.get(), address.get(), static_cast<SoupServerListenOptions>(0), &error)) {
    std::string text = error->message;
    g_error_free(error);
    return fail("cannot listen: " + text);
  }
  GSList* uris = soup_server_get_uris(server_.get());
  const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : options_.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  const bool v6 = options_.bind.find(':') != std::string::npos;
  const std::string url = "ws://" + (v6 ? "[" + options_.bind + "]" : options_.bind) + ":" + std::to_string(port);
  public_url_ = options_.public_url.empty() ? url : options_.public_url;
  ping_timer_.start(options_.ping_interval_ms, [this] { return ping_all(); });
  return url;
}

void DiscoveryServer::on_websocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws,
                                   gpointer self) {
  const char* host = soup_server_message_get_remote_host(msg);
  static_cast<DiscoveryServer*>(self)->accept(ws, host ? host : "");
}

void DiscoveryServer::accept(SoupWebsocketConnection* ws, std::string address) {
  soup_websocket_connection_set_max_incoming_payload_size(ws, kMaxFrameBytes);
  const std::uint64_t id = next_id_++;
  auto owned = std::make_unique<ClientConnection>(
      *this, ws, address, id, RateLimiter(options_.messages_per_second, options_.message_burst));
  ClientConnection& c = *owned;
  connections_.emplace(id, std::move(owned));
  g_signal_connect(ws, "message", G_CALLBACK(&DiscoveryServer::on_message), &c);
  g_signal_connect(ws, "closed", G_CALLBACK(&DiscoveryServer::on_closed), &c);
  // Refused connections count too while they close, so a flood stays bounded.
  if (per_address_[address]++ >= options_.max_connections_per_address) {
    c.refuse("too many connections from this address");
    return;
  }
  c.auth_deadline.start(options_.auth_timeout_ms, [&c] {
    c.refuse("registration timeout");
    return false;
  });
}

void DiscoveryServer::on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer connection) {
  auto* c = static_cast<ClientConnection*>(connection);
  c->server.receive(*c, type, bytes);
}

void DiscoveryServer::receive(ClientConnection& c, gint type, GBytes* bytes) {
  if (c.stage == Stage::Closing) return;
  if (!c.limiter.take()) return c.report_rate_limited();
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return c.send_error("binary frames are not accepted");
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string_view text(data ? data : "", size);
  if (utf16_length(text) > kMaxMessageLength) return c.send_error("message too large");
  auto parsed = parse_bounded_json(text);
  if (!parsed || !parsed->is_object()) return c.send_error("message is not a JSON object");
  if (!is_text(*parsed, "type")) return c.send_error("message has no type");
  const auto& kind = (*parsed)["type"].get_ref<const std::string&>();
  for (const auto& route : kRoutes) {
    if (route.type != kind) continue;
    if (c.stage < route.needs) return c.send_error(stage_refusal(route.needs));
    return (this->*route.handle)(c, *parsed);
  }
  c.send_error("unknown message type");
}

void DiscoveryServer::on_closed(SoupWebsocketConnection*, gpointer connection) {
  auto* c = static_cast<ClientConnection*>(connection);
  c->server.forget(*c);
}

// Bookkeeping happens at once; the object itself goes on the next main-loop
// turn, so no caller up the stack is left holding a dangling reference.
void DiscoveryServer::forget(ClientConnection& c) {
  if (c.listed) {
    auto it = by_peer_.find(c.peer_id);
    std::erase(it->second, &c);
    if (it->second.empty()) by_peer_.erase(it);
    c.listed = false;
    map_changed();
  }
  if (!c.peer_id.empty()) --registered_;
  if (--per_address_[c.address] == 0) per_address_.erase(c.address);
  c.stage = Stage::Closing;
  c.auth_deadline.stop();
  closed_.push_back(c.id);
  if (!reaper_.running())
    reaper_.start(0, [this] {
      for (auto id : closed_) connections_.erase(id);
      closed_.clear();
      return false;
    });
}

void DiscoveryServer::handle_register(ClientConnection& c, const Json& message) {
  if (c.stage != Stage::Open) return c.send_error("already registered");
  const bool geo_ok = !message.contains("geo") || message["geo"].is_null() || is_geo_point(message["geo"]);
  if (!is_text(message, "peerId") || !is_peer_id(message["peerId"].get_ref<const std::string&>()) ||
      !is_bounded_text(message, "displayName", kMaxDisplayName) ||
      !is_bounded_text(message, "deviceId", kMaxDeviceId) || !geo_ok)
    return c.send_error("invalid register payload");
  if (registered_ >= options_.max_peers) return c.refuse("server full");
  ++registered_;
  c.stage = Stage::Registered;
  c.peer_id = lower(message["peerId"].get<std::string>());
  c.display_name = message["displayName"].get<std::string>();
  c.device_id = message["deviceId"].get<std::string>();
  c.geo = message.contains("geo") && !message["geo"].is_null() ? geo_json(message["geo"]) : Json(nullptr);
  c.nonce = make_challenge_nonce();
  c.send(Json{{"type", "ice-servers"}, {"servers", options_.ice_servers}});
  c.send(Json{{"type", "challenge"}, {"nonce", c.nonce}});
}

void DiscoveryServer::handle_challenge_response(ClientConnection& c, const Json& message) {
  if (c.stage == Stage::Verified) return c.send_error("already verified");
  if (!is_text(message, "signature")) return c.send_error("invalid challenge-response payload");
  if (!verify_challenge(c.peer_id, c.nonce, message["signature"].get_ref<const std::string&>()))
    return c.refuse("challenge failed");
  c.stage = Stage::Verified;
  c.nonce.clear();
  c.auth_deadline.stop();
  c.listed = true;
  by_peer_[c.peer_id].push_back(&c);
  map_changed();
}

void DiscoveryServer::handle_pong(ClientConnection& c, const Json&) { c.awaiting_pong = false; }

void DiscoveryServer::handle_geo_update(ClientConnection& c, const Json& message) {
  if (!message.contains("geo") || !is_geo_point(message["geo"])) return c.send_error("invalid geo-update payload");
  c.geo = geo_json(message["geo"]);
  if (c.listed) map_changed();
}

void DiscoveryServer::handle_signal(ClientConnection& c, const Json& message) {
  if (!is_text(message, "targetPeerId") || !message.contains("payload") || !message["payload"].is_object())
    return c.send_error("invalid signal payload");
  relay(c, message);
}

void DiscoveryServer::handle_contact_request(ClientConnection& c, const Json& message) {
  if (!is_text(message, "targetPeerId") || !is_text(message, "displayName"))
    return c.send_error("invalid contact-request payload");
  relay(c, message);
}

// Delivers the message as it came, with fromPeerId set to the sender's proven
// ID, to every other proven connection of the target peer.
void DiscoveryServer::relay(ClientConnection& from, const Json& message) {
  auto target = by_peer_.find(lower(message["targetPeerId"].get<std::string>()));
  const bool reachable = target != by_peer_.end() &&
                         std::any_of(target->second.begin(), target->second.end(),
                                     [&](const ClientConnection* to) { return to != &from; });
  if (!reachable) return from.send_error("peer not online");
  Json relayed = message;
  relayed["fromPeerId"] = from.peer_id;
  const std::string text = dump_json(relayed);
  if (utf16_length(text) > kMaxMessageLength) return from.send_error("message too large to relay");
  for (ClientConnection* to : target->second)
    if (to != &from) to->send(text);
}

// Drops connections that left the previous ping unanswered, pings the rest.
bool DiscoveryServer::ping_all() {
  static const std::string ping = R"({"type":"ping"})";
  for (auto& [id, c] : connections_) {
    if (c->stage == Stage::Closing) continue;
    if (c->awaiting_pong) {
      c->drop();
      continue;
    }
    c->awaiting_pong = true;
    c->send(ping);
  }
  return true;
}

void DiscoveryServer::map_changed() {
  if (map_timer_.running()) return;
  map_timer_.start(options_.map_interval_ms, [this] {
    broadcast_map();
    return false;
  });
}

void DiscoveryServer::broadcast_map() {
  std::vector<MapServer> servers{{public_url_, peer_count(),
                                  options_.geo ? Json{{"lat", options_.geo->lat}, {"lng", options_.geo->lng}}
                                               : Json(nullptr),
                                  TESSARYN_VERSION}};
  for (const auto& url : options_.peer_servers) servers.push_back({url, 0, nullptr, ""});
  std::vector<MapPeer> peers;
  peers.reserve(by_peer_.size());
  for (const auto& [id, c] : connections_) {
    // One entry per peer: its first proven connection speaks for it.
    if (c->listed && by_peer_.at(c->peer_id).front() == c.get())
      peers.push_back({c->peer_id, c->display_name, public_url_, c->geo});
  }
  const std::string text = network_map_message(servers, peers);
  for (const auto& [id, c] : connections_)
    if (c->stage == Stage::Verified) c->send(text);
}

void DiscoveryServer::on_health(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  auto* server = static_cast<DiscoveryServer*>(self);
  const char* method = soup_server_message_get_method(msg);
  if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  const std::string body = dump_json(
      Json{{"nodes", 1 + server->options_.peer_servers.size()}, {"peers", server->peer_count()}});
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

}  // namespace tessaryn::discovery
