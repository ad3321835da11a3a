// BridgeListener: accepts the UI bridge's connections on 127.0.0.1 and hands
// each to its SoupServer. libsoup's own listener gives up for good on the
// first failed accept, so a local process that exhausts our descriptors
// could keep the page from ever reconnecting; here a failure only pauses
// accepting, and the connections waiting in the backlog are taken later.
// Connections that have not sent their request yet are counted per address
// and cut at a deadline (UnfinishedRequests).
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>

#include "client/runtime/glib_ptr.hpp"
#include "core/app/result.hpp"
#include "shell/unfinished_requests.hpp"

namespace tessaryn {

class BridgeListener {
 public:
  // Listens on 127.0.0.1:`port` (a free port when 0) for `server`.
  static Result<std::unique_ptr<BridgeListener>> start(SoupServer* server, std::uint16_t port);
  ~BridgeListener();
  BridgeListener(const BridgeListener&) = delete;
  BridgeListener& operator=(const BridgeListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  BridgeListener(SoupServer* server, client::GObjectRef<GSocket> socket, std::uint16_t port);

  static gboolean onIncoming(GSocket*, GIOCondition, gpointer self);
  static gboolean onRetry(gpointer self);
  static void onRequestRead(SoupServer*, SoupServerMessage* message, gpointer self);
  void watch();
  void stopWatching();

  SoupServer* server_;
  client::GObjectRef<GSocket> socket_;
  std::uint16_t port_;
  GSource* incoming_ = nullptr;
  guint retry_ = 0;
  bool failing_ = false;  // a failed accept is logged once per spell
  UnfinishedRequests unfinished_;
};

}  // namespace tessaryn
