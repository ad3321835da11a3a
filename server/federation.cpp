// Publishing, reading and relaying through Redis; see federation.hpp.
#include "server/federation.hpp"

#include <hiredis/hiredis.h>
#include <sodium.h>

#include <algorithm>
#include <iostream>
#include <utility>

#include "core/app/bounded_json.hpp"
#include "server/challenge.hpp"

namespace tessaryn::discovery {
namespace {

// A Redis set of instance IDs. Membership alone does not mean a server is alive: fetch also
// requires its server key to exist.
const std::string kServersKey = "tessaryn:servers";
// Messages carry just the instance ID that changed; the receiver reads the data itself with fetch.
const std::string kChangesChannel = "tessaryn:changes";
// Changes of the local peers are announced, and announced servers read, at most this often.
constexpr std::chrono::milliseconds kAnnounceDelay{100};
constexpr std::chrono::milliseconds kFetchDelay{100};
// Peers go into the hash this many fields per command when a server rejoins.
constexpr std::size_t kFieldsPerCommand = 500;

// Holds one JSON string with an expiry, renewed by heartbeat. peers_key names a hash from peer ID
// to JSON, and relay_channel a pub/sub channel that stores nothing.
std::string server_key(const std::string& instance) { return "tessaryn:server:" + instance; }
std::string peers_key(const std::string& instance) { return "tessaryn:peers:" + instance; }
std::string relay_channel(const std::string& instance) { return "tessaryn:relay:" + instance; }

// Drawn anew for each Federation object, so a restarted server does not take over its former
// entries. Eight bytes give 16 hex digits, plus one place for the terminator.
std::string random_instance() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// The peer count is left out: readers count the peers they could parse.
std::string server_value(const MapServer& server) {
  return dump_json(Json{{"url", server.url}, {"geo", server.geo}, {"version", server.version}});
}

// The peer ID is the hash field and the server URL comes from the server entry, so neither is
// repeated in the value.
std::string peer_value(const MapPeer& peer) {
  return dump_json(Json{{"displayName", peer.display_name}, {"geo", peer.geo}});
}

bool is_map_geo(const Json& geo) {
  return geo.is_null() || (geo.is_object() && geo.contains("lat") && geo.contains("lng") &&
                           geo["lat"].is_number() && geo["lng"].is_number());
}

// What another server wrote is checked like any input before it reaches a map.
std::optional<MapServer> parse_server(const std::string& text) {
  auto json = parse_bounded_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  const Json& value = *json;
  if (!value.contains("url") || !value["url"].is_string() || !value.contains("geo") ||
      !is_map_geo(value["geo"]))
    return std::nullopt;
  MapServer server{value["url"], 0, value["geo"], ""};
  if (value.contains("version") && value["version"].is_string()) server.version = value["version"];
  return server;
}

// An entry that fails here is skipped by remoteRead without losing the server's other peers.
std::optional<MapPeer> parse_peer(const std::string& peer_id, const std::string& text,
                                  const std::string& server_url) {
  if (!is_peer_id(peer_id)) return std::nullopt;
  auto json = parse_bounded_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  const Json& value = *json;
  if (!value.contains("displayName") || !value["displayName"].is_string() || !value.contains("geo") ||
      !is_map_geo(value["geo"]))
    return std::nullopt;
  return MapPeer{peer_id, value["displayName"], server_url, value["geo"]};
}

// Uses the stored length, so zero bytes inside the text survive. The reply must be one that
// carries a string; callers check the type or take elements of a hash.
std::string reply_text(const redisReply* reply) { return std::string(reply->str, reply->len); }

}  // namespace

// The address is copied because both connections need it as well. self is a snapshot that each
// heartbeat writes again; its peer count is not part of what is written.
Federation::Federation(boost::asio::io_context& io, RedisAddress address, MapServer self, Handlers handlers)
    : self_(std::move(self)),
      handlers_(std::move(handlers)),
      instance_(random_instance()),
      address_(address),
      heartbeat_timer_(io),
      announce_timer_(io),
      fetch_timer_(io),
      leave_timer_(io),
      commands_(io, address, {[this] { connectionChanged(); }, [this](const std::string& e) { lost(e); }}),
      subscriber_(io, address, {[this] { subscribe(); }, [this](const std::string& e) { lost(e); }}) {}

Federation::~Federation() = default;

// The two connections may come up in either order; connectionChanged waits for both.
void Federation::start() {
  commands_.connect();
  subscriber_.connect();
}

void Federation::leave(std::function<void()> done) {
  auto once = std::make_shared<std::function<void()>>(std::move(done));
  // The reply, the timer and a failed send can each call this. Emptying the shared function before
  // running it makes done run at most once.
  auto finish = [once] {
    if (auto callback = std::exchange(*once, nullptr)) callback();
  };
  heartbeat_timer_.stop();
  if (!joined_) return finish();
  // Cleared first, so that peers leaving from now on send no further updates.
  joined_ = false;
  commands_.command({"SREM", kServersKey, instance_});
  // Must precede the announcement: the servers it wakes fetch this instance, find no entry and
  // forget it.
  commands_.command({"DEL", server_key(instance_), peers_key(instance_)});
  if (!commands_.command({"PUBLISH", kChangesChannel, instance_}, [finish](const redisReply*) { finish(); }))
    return finish();
  // The reply may not come if Redis stops answering, so the wait is limited to one second.
  leave_timer_.start(std::chrono::seconds(1), [finish] {
    finish();
    return false;
  });
}

void Federation::subscribe() {
  subscriber_.subscribe({relay_channel(instance_), kChangesChannel},
                        [this](std::string_view channel, std::string_view payload) {
                          if (channel == kChangesChannel) return announced(std::string(payload));
                          // "<peer ID> <text>"
                          if (payload.size() < 66 || payload[64] != ' ') return;
                          handlers_.deliver(std::string(payload.substr(0, 64)),
                                            std::make_shared<const std::string>(payload.substr(65)));
                        });
  connectionChanged();
}

// Both connections report here. The outage is printed once and not again until the federation has
// been joined anew.
void Federation::lost(const std::string& error) {
  if (!outage_reported_)
    std::cerr << "tessaryn-discovery: redis unavailable (" << address_.display << ": " << error
              << "); serving this server's peers alone" << std::endl;
  outage_reported_ = true;
  if (!joined_) return;
  joined_ = false;
  heartbeat_timer_.stop();
  // Without Redis nothing tells when a remote server goes away, so the remotes are dropped and the
  // map shrinks to local peers. The index is marked stale because it was built from them.
  remotes_.clear();
  index_stale_ = true;
  handlers_.changed();
}

void Federation::connectionChanged() {
  // Both connections are needed: commands alone could publish, but relayed messages and
  // announcements would not arrive. The joined_ test keeps the second caller from joining twice.
  if (joined_ || !commands_.connected() || !subscriber_.connected()) return;
  joined_ = true;
  outage_reported_ = false;
  std::cerr << "tessaryn-discovery: joined the federation at " << address_.display << std::endl;
  rejoin();
}

// Everything this server publishes is written afresh: Redis may have lost it.
void Federation::rejoin() {
  const std::string key = peers_key(instance_);
  // Removes peers that left while the connection was down and whose removal was not sent.
  commands_.command({"DEL", key});
  const auto peers = handlers_.local_peers();
  // With 1200 peers this sends commands of 500, 500 and 200 entries. With none it sends nothing,
  // as HSET needs at least one field.
  for (std::size_t first = 0; first < peers.size(); first += kFieldsPerCommand) {
    std::vector<std::string> args = {"HSET", key};
    for (std::size_t i = first; i < std::min(peers.size(), first + kFieldsPerCommand); ++i) {
      args.push_back(peers[i].peer_id);
      args.push_back(peer_value(peers[i]));
    }
    commands_.command(args);
  }
  // Comes after the writes because PEXPIRE has no effect on a key that does not exist yet.
  heartbeat();
  heartbeat_timer_.start(kHeartbeat, [this] {
    heartbeat();
    return true;
  });
  announce();
}

// Renews this server's entries, then reconciles the remotes with the shared set. If a server stops
// without leaving, its heartbeats end, its keys expire and the others forget it at their next
// read.
void Federation::heartbeat() {
  const std::string lifetime = std::to_string(kEntryLifetime.count());
  commands_.command({"SET", server_key(instance_), server_value(self_), "PX", lifetime});
  // Repeated because another server's forgetRemote may have taken this instance out of the set,
  // for example after a pause longer than the entry lifetime.
  commands_.command({"SADD", kServersKey, instance_});
  commands_.command({"PEXPIRE", peers_key(instance_), lifetime});
  commands_.command({"SMEMBERS", kServersKey}, [this](const redisReply* reply) {
    if (!reply || reply->type != REDIS_REPLY_ARRAY) return;
    std::set<std::string> members;
    for (std::size_t i = 0; i < reply->elements; ++i)
      if (reply->element[i]->type == REDIS_REPLY_STRING) members.insert(reply_text(reply->element[i]));
    // Collected first because forgetRemote erases from remotes_, which would break the loop over
    // it.
    std::vector<std::string> gone;
    for (const auto& [instance, remote] : remotes_)
      if (!members.contains(instance)) gone.push_back(instance);
    for (const auto& instance : gone) forgetRemote(instance);
    // Reading the others at each heartbeat also makes up for announcements that were missed.
    for (const auto& instance : members)
      if (instance != instance_) fetch(instance);
  });
}

void Federation::announced(const std::string& instance) {
  // This server listens on the channel it announces on, so its own messages come back and are
  // ignored.
  if (instance == instance_ || !joined_) return;
  // A set, so several announcements from one server within the delay cost one fetch.
  due_.insert(instance);
  if (fetch_timer_.running()) return;
  fetch_timer_.start(kFetchDelay, [this] {
    auto due = std::move(due_);
    // A moved-from set is valid but its content is unspecified; clearing it makes sure the next
    // round starts empty.
    due_.clear();
    for (const auto& instance : due) fetch(instance);
    return false;
  });
}

// Replies on one connection come in order, so the entry is known when the peers arrive.
void Federation::fetch(const std::string& instance) {
  // Shared by the two callbacks: the first fills it, the second reads it. It stays empty if the
  // key is missing or the reply is not a string.
  auto info = std::make_shared<std::optional<std::string>>();
  commands_.command({"GET", server_key(instance)}, [info](const redisReply* reply) {
    if (reply && reply->type == REDIS_REPLY_STRING) *info = reply_text(reply);
  });
  commands_.command({"HGETALL", peers_key(instance)}, [this, instance, info](const redisReply* reply) {
    if (!reply) return;
    if (!*info) return forgetRemote(instance);  // its entry expired: the server is gone
    std::vector<std::pair<std::string, std::string>> peers;
    if (reply->type == REDIS_REPLY_ARRAY)
      for (std::size_t i = 0; i + 1 < reply->elements; i += 2)
        peers.emplace_back(reply_text(reply->element[i]), reply_text(reply->element[i + 1]));
    // Redis promises no order for hash fields. Sorting lets remoteRead compare two reads of the
    // same content as equal.
    std::sort(peers.begin(), peers.end());
    remoteRead(instance, std::move(**info), std::move(peers));
  });
}

void Federation::remoteRead(const std::string& instance, std::string info,
                            std::vector<std::pair<std::string, std::string>> peers) {
  auto [it, added] = remotes_.try_emplace(instance);
  Remote& remote = it->second;
  // Most heartbeats bring nothing new, and returning here spares an index rebuild and a map
  // broadcast. A newly added entry must go on even if its content equals the empty defaults.
  if (!added && remote.info == info && remote.raw_peers == peers) return;
  auto server = parse_server(info);
  // Also removes the entry that try_emplace may just have created. The other server adds itself to
  // the set again with its next heartbeat.
  if (!server) return forgetRemote(instance);
  remote.parsed.server = *server;
  remote.parsed.peers.clear();
  for (const auto& [peer_id, value] : peers)
    if (auto peer = parse_peer(peer_id, value, server->url)) remote.parsed.peers.push_back(std::move(*peer));
  // Counts the peers that parsed, not the raw entries, so the number matches the list on the map.
  remote.parsed.server.peer_count = remote.parsed.peers.size();
  remote.info = std::move(info);
  remote.raw_peers = std::move(peers);
  index_stale_ = true;
  handlers_.changed();
}

void Federation::forgetRemote(const std::string& instance) {
  // Sent even when the instance is unknown here, so that IDs left behind by dead servers are
  // cleared from the set.
  commands_.command({"SREM", kServersKey, instance});
  if (remotes_.erase(instance) == 0) return;
  index_stale_ = true;
  handlers_.changed();
}

// HSET overwrites, so the same call serves for a new peer and for a changed name or place.
void Federation::peerListed(const MapPeer& peer) {
  if (!joined_) return;  // rejoining publishes every peer
  commands_.command({"HSET", peers_key(instance_), peer.peer_id, peer_value(peer)});
  // A hash created now must not outlive this server.
  commands_.command({"PEXPIRE", peers_key(instance_), std::to_string(kEntryLifetime.count())});
  announce();
}

// Called when the peer's last proven connection here has ended. While not joined nothing needs
// sending, because rejoin deletes the whole hash first.
void Federation::peerUnlisted(const std::string& peer_id) {
  if (!joined_) return;
  commands_.command({"HDEL", peers_key(instance_), peer_id});
  announce();
}

// Changes within the delay share one message, which is enough because readers fetch the whole
// hash. The writes were issued earlier on the same connection, so a reader woken by the message
// finds them done.
void Federation::announce() {
  if (announce_timer_.running()) return;
  announce_timer_.start(kAnnounceDelay, [this] {
    commands_.command({"PUBLISH", kChangesChannel, instance_});
    return false;
  });
}

// The index is rebuilt on the first lookup after a change, so a run of changes costs one rebuild.
// The returned pointer leads into index_ and must not be kept past the next lookup. Null means not
// joined or not held by another server.
const std::vector<std::string>* Federation::instancesOf(const std::string& peer_id) {
  if (!joined_) return nullptr;
  if (index_stale_) {
    index_.clear();
    for (const auto& [instance, remote] : remotes_)
      for (const auto& peer : remote.parsed.peers) index_[peer.peer_id].push_back(instance);
    index_stale_ = false;
  }
  auto found = index_.find(peer_id);
  return found == index_.end() ? nullptr : &found->second;
}

bool Federation::holds(const std::string& peer_id) { return instancesOf(peer_id) != nullptr; }

void Federation::relay(const std::string& peer_id, const std::string& text) {
  const auto* instances = instancesOf(peer_id);
  if (!instances) return;
  // The receiver splits at position 64, which fits because parse_peer lets just valid peer IDs
  // into the index. A peer connected to several servers gets one message through each.
  const std::string payload = peer_id + " " + text;
  for (const auto& instance : *instances) commands_.command({"PUBLISH", relay_channel(instance), payload});
}

// The pointers lead into remotes_ and hold until a remote is forgotten or the connection is lost.
// Sorting by URL gives an order that does not depend on the random instance IDs.
std::vector<const FederatedServer*> Federation::servers() const {
  std::vector<const FederatedServer*> list;
  for (const auto& [instance, remote] : remotes_) list.push_back(&remote.parsed);
  std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->server.url < b->server.url; });
  return list;
}

}  // namespace tessaryn::discovery
