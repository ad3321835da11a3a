// UiBridge: the page's way into the engine. One HTTP server on 127.0.0.1
// serves the built page, the WebSocket endpoint /bridge and finished
// transfers' files at /received-file; both only accept a request that
// presents this launch's token, from this server's origin when it names one.
// The protocol is described in shell/BRIDGE.md.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app/result.hpp"
#include "shell/bridge_calls.hpp"
#include "shell/bridge_listener.hpp"
#include "shell/bridge_token.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/received_file_assets.hpp"
#include "shell/static_files.hpp"

namespace tessaryn {

class UiBridge {
 public:
  // Listens on 127.0.0.1:`port`, or on a free port when `port` is 0.
  static Result<std::unique_ptr<UiBridge>> start(uint16_t port, const BridgeCalls& calls, StaticFiles files,
                                                 const ReceivedFileAssets& assets);
  ~UiBridge();
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const;
  // The page's address with the token in its fragment, which never reaches a server.
  std::string page_address() const;
  // Sends one text to every connected client (the session's events).
  void broadcast(const std::string& text) const;

 private:
  UiBridge(const BridgeCalls& calls, StaticFiles files, const ReceivedFileAssets& assets);

  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                         gpointer self);
  static void on_bridge_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                                gpointer self);
  static void on_asset_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                               gpointer self);
  static void on_websocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                           gpointer self);
  static void on_text(SoupWebsocketConnection* connection, gint type, GBytes* text, gpointer self);
  static void on_closed(SoupWebsocketConnection* connection, gpointer self);

  bool known_host(SoupServerMessage* message) const;
  bool allowed_origin(SoupServerMessage* message) const;
  bool admit(SoupServerMessage* message, GHashTable* query) const;

  const BridgeCalls& calls_;
  StaticFiles files_;
  const ReceivedFileAssets& assets_;
  BridgeToken token_;
  GObjectRef<SoupServer> server_;
  std::unique_ptr<BridgeListener> listener_;
  uint16_t port_ = 0;
  std::vector<GObjectRef<SoupWebsocketConnection>> connections_;
};

}  // namespace tessaryn
