// UiBridge: the page's way into the engine. One HTTP server on 127.0.0.1
// serves the built page, the WebSocket endpoint /bridge and the guarded
// routes it is given (finished transfers' files, call video); these only
// accept a request that presents this launch's token, from this server's
// origin when it names one. The protocol is described in shell/BRIDGE.md.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/runtime/glib_ptr.hpp"
#include "core/app/result.hpp"
#include "shell/bridge_calls.hpp"
#include "shell/bridge_listener.hpp"
#include "shell/bridge_token.hpp"
#include "shell/static_files.hpp"

namespace tessaryn {

// An address of the server whose requests `serve` answers once host, origin
// and token have passed.
struct GuardedRoute {
  const char* path;
  std::function<void(SoupServerMessage* message, GHashTable* query)> serve;
};

class UiBridge {
 public:
  // Listens on 127.0.0.1:`port`, or on a free port when `port` is 0.
  static Result<std::unique_ptr<UiBridge>> start(uint16_t port, const BridgeCalls& calls, StaticFiles files,
                                                 std::vector<GuardedRoute> routes);
  ~UiBridge();
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const;
  // The page's address with the token in its fragment, which never reaches a server.
  std::string pageAddress() const;
  // Sends one text to every connected client (the session's events).
  void broadcast(const std::string& text) const;

 private:
  UiBridge(const BridgeCalls& calls, StaticFiles files);
  struct Route {
    UiBridge* bridge;
    GuardedRoute route;
  };

  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                        gpointer self);
  static void onBridgeRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                              gpointer self);
  static void onGuardedRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                               gpointer route);
  static void onWebsocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                          gpointer self);
  static void onText(SoupWebsocketConnection* connection, gint type, GBytes* text, gpointer self);
  static void onClosed(SoupWebsocketConnection* connection, gpointer self);

  bool knownHost(SoupServerMessage* message) const;
  bool allowedOrigin(SoupServerMessage* message) const;
  bool admit(SoupServerMessage* message, GHashTable* query) const;

  const BridgeCalls& calls_;
  StaticFiles files_;
  std::vector<std::unique_ptr<Route>> routes_;
  BridgeToken token_;
  client::GObjectRef<SoupServer> server_;
  std::unique_ptr<BridgeListener> listener_;
  uint16_t port_ = 0;
  std::vector<client::GObjectRef<SoupWebsocketConnection>> connections_;
};

}  // namespace tessaryn
