// tessaryn-discovery's engine: a WebSocket endpoint where peers register and
// prove their key, receive ICE servers and the network map, and have their
// signaling relayed; and GET /health. Runs on one io_context thread, whose
// cost per event does not depend on how many sockets sit idle. With --redis
// it is one server of a federation (federation.hpp).
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app/json.hpp"
#include "core/app/result.hpp"
#include "server/client_connection.hpp"
#include "server/federation.hpp"
#include "server/listener.hpp"
#include "server/server_options.hpp"
#include "server/timer.hpp"

namespace tessaryn::discovery {

class DiscoveryServer {
 public:
  DiscoveryServer(boost::asio::io_context& io, ServerOptions options);
  ~DiscoveryServer();
  DiscoveryServer(const DiscoveryServer&) = delete;
  DiscoveryServer& operator=(const DiscoveryServer&) = delete;

  // Starts listening and returns the ws:// URL of the socket.
  Result<std::string> listen();
  // Stops accepting and leaves the federation; `done` runs once that is over.
  void shutdown(std::function<void()> done);

  boost::asio::io_context& io() { return io_; }
  // Called by ClientConnection for each message it reads, and once when it ends.
  void receive(ClientConnection& c, bool is_text, std::string_view text);
  void forget(ClientConnection& c);

 private:
  using Handler = void (DiscoveryServer::*)(ClientConnection&, const Json&);
  struct Route {
    std::string_view type;
    Stage needs;  // the least stage the sender must have reached
    Handler handle;
  };
  static const Route kRoutes[];

  void accept(std::unique_ptr<WebSocketStream> stream, std::string address);

  void handleRegister(ClientConnection& c, const Json& message);
  void handleChallengeResponse(ClientConnection& c, const Json& message);
  void handlePong(ClientConnection& c, const Json& message);
  void handleGeoUpdate(ClientConnection& c, const Json& message);
  void handleSignal(ClientConnection& c, const Json& message);
  void handleContactRequest(ClientConnection& c, const Json& message);
  void relay(ClientConnection& from, const Json& message);
  void deliver(const std::string& peer_id, const SharedText& text, const ClientConnection* except);
  void sendIceServers(ClientConnection& c);
  // The entry that speaks for a peer ID (its first proven connection here) changed or went.
  void publishPeer(const std::string& peer_id);
  MapPeer mapPeer(const ClientConnection& c) const;
  MapServer selfEntry() const;
  std::vector<MapPeer> localPeers() const;

  bool pingAll();
  void mapChanged();
  void broadcastMap();
  std::string health() const;
  std::size_t peerCount() const { return by_peer_.size(); }

  boost::asio::io_context& io_;
  ServerOptions options_;
  Listener listener_;
  std::string public_url_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<ClientConnection>> connections_;   // by arrival
  std::unordered_map<std::string, std::vector<ClientConnection*>> by_peer_;  // proven peers, by proof order
  std::size_t registered_ = 0;
  Timer ping_timer_;
  Timer map_timer_;
  std::unique_ptr<Federation> federation_;  // with --redis
};

}  // namespace tessaryn::discovery
