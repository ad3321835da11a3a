// tessaryn-discovery's engine: a WebSocket endpoint where peers register and
// prove their key, receive ICE servers and the network map, and have their
// signaling relayed; and GET /health. Runs on the thread-default main context.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app/json.hpp"
#include "core/app/result.hpp"
#include "server/client_connection.hpp"
#include "server/glib_handles.hpp"
#include "server/server_options.hpp"

namespace tessaryn::discovery {

class DiscoveryServer {
 public:
  explicit DiscoveryServer(ServerOptions options);
  ~DiscoveryServer();
  DiscoveryServer(const DiscoveryServer&) = delete;
  DiscoveryServer& operator=(const DiscoveryServer&) = delete;

  // Starts listening and returns the ws:// URL of the socket.
  Result<std::string> listen();

 private:
  using Handler = void (DiscoveryServer::*)(ClientConnection&, const Json&);
  struct Route {
    std::string_view type;
    Stage needs;  // the least stage the sender must have reached
    Handler handle;
  };
  static const Route kRoutes[];

  static void on_websocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws,
                           gpointer self);
  static void on_health(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer connection);
  static void on_closed(SoupWebsocketConnection*, gpointer connection);

  void accept(SoupWebsocketConnection* ws, std::string address);
  void receive(ClientConnection& c, gint type, GBytes* bytes);
  void forget(ClientConnection& c);

  void handle_register(ClientConnection& c, const Json& message);
  void handle_challenge_response(ClientConnection& c, const Json& message);
  void handle_pong(ClientConnection& c, const Json& message);
  void handle_geo_update(ClientConnection& c, const Json& message);
  void handle_signal(ClientConnection& c, const Json& message);
  void handle_contact_request(ClientConnection& c, const Json& message);
  void relay(ClientConnection& from, const Json& message);

  bool ping_all();
  void map_changed();
  void broadcast_map();
  std::size_t peer_count() const { return by_peer_.size(); }

  ServerOptions options_;
  GObjectPtr<SoupServer> server_;
  std::string public_url_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<ClientConnection>> connections_;  // by arrival
  std::unordered_map<std::string, unsigned> per_address_;
  std::unordered_map<std::string, std::vector<ClientConnection*>> by_peer_;  // proven peers, by proof order
  std::size_t registered_ = 0;
  Timer ping_timer_;
  Timer map_timer_;
  std::vector<std::uint64_t> closed_;  // forgotten, destroyed by reaper_
  Timer reaper_;
};

}  // namespace tessaryn::discovery
