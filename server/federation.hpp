// Many discovery servers as one network, through Redis. Each server keeps,
// with an expiry it refreshes while it lives, an entry of its own
// (tessaryn:server:ID) and a hash of its proven peers (tessaryn:peers:ID);
// it reads the others' to build the map, relays to a peer on another server
// by publishing on that server's channel (tessaryn:relay:ID), and announces
// changes of its peers on tessaryn:changes. Without Redis it keeps serving its
// own peers and says so on stderr; it rejoins when Redis is back.
// server/PROTOCOL.md lists the keys and channels.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app/json.hpp"
#include "server/client_connection.hpp"
#include "server/network_map.hpp"
#include "server/redis_connection.hpp"
#include "server/timer.hpp"

namespace tessaryn::discovery {

// Entries live this long unless refreshed; a refresh runs every kHeartbeat.
// A server that dies leaves the others' maps within kEntryLifetime + kHeartbeat.
inline constexpr std::chrono::milliseconds kEntryLifetime{6000};
inline constexpr std::chrono::milliseconds kHeartbeat{2000};

struct FederatedServer {
  MapServer server;  // peer_count is the number of its peers
  std::vector<MapPeer> peers;
};

class Federation {
 public:
  struct Handlers {
    std::function<std::vector<MapPeer>()> local_peers;  // every peer proven here, to rejoin with
    std::function<void(const std::string& peer_id, SharedText text)> deliver;  // relayed from another server
    std::function<void()> changed;  // the other servers or their peers changed
  };

  // `self` is how this server appears in the map (its peer_count is ignored).
  Federation(boost::asio::io_context& io, RedisAddress address, MapServer self, Handlers handlers);
  ~Federation();
  Federation(const Federation&) = delete;
  Federation& operator=(const Federation&) = delete;

  void start();
  bool joined() const { return joined_; }
  // Withdraws this server's entry and peers, so the others drop them at once
  // rather than when they expire; `done` runs when Redis confirmed or after a second.
  void leave(std::function<void()> done);

  // A peer proven here, published or updated; and withdrawn when its last connection went.
  void peerListed(const MapPeer& peer);
  void peerUnlisted(const std::string& peer_id);
  // Whether another server has the peer; relay publishes the text to each that has it.
  bool holds(const std::string& peer_id);
  void relay(const std::string& peer_id, const std::string& text);

  // The other live servers, by URL.
  std::vector<const FederatedServer*> servers() const;

 private:
  struct Remote {
    std::string info;  // the raw texts last read, to notice changes
    std::vector<std::pair<std::string, std::string>> raw_peers;
    FederatedServer parsed;
  };

  void subscribe();
  void lost(const std::string& error);
  void connectionChanged();
  void rejoin();
  void heartbeat();
  void announced(const std::string& instance);
  void fetch(const std::string& instance);
  void remoteRead(const std::string& instance, std::string info,
                  std::vector<std::pair<std::string, std::string>> peers);
  void forgetRemote(const std::string& instance);
  void announce();

  MapServer self_;
  Handlers handlers_;
  const std::string instance_;  // random: two servers never share keys, whatever their URLs
  RedisAddress address_;
  bool joined_ = false;
  bool outage_reported_ = false;           // stderr hears of an outage once
  std::map<std::string, Remote> remotes_;  // by instance
  const std::vector<std::string>* instancesOf(const std::string& peer_id);

  std::unordered_map<std::string, std::vector<std::string>> index_;  // peer ID -> instances
  bool index_stale_ = true;
  std::set<std::string> due_;  // instances announced as changed, fetched by fetch_timer_
  Timer heartbeat_timer_;
  Timer announce_timer_;
  Timer fetch_timer_;
  Timer leave_timer_;
  // Declared last, destroyed first: their callbacks reach the members above.
  RedisConnection commands_;
  RedisConnection subscriber_;
};

}  // namespace tessaryn::discovery
