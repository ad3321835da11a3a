// The parts of a session that peer-message handlers reach, wired into one
// HandlerContext: the real stores (tests/client's StoreSet), a link registry
// without links, a dispatcher on a clock the test moves, and the log lines of
// the run. Without a core every command call fails, as outside the
// application; a test that needs commands starts an InProcessCore first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/links/connection_manager.hpp"
#include "client/runtime/lifetime.hpp"
#include "client/session/dispatcher.hpp"
#include "client/session/handler_context.hpp"
#include "client/session/notifications.hpp"
#include "client/session/peer_presence.hpp"
#include "client/session/typing_tracker.hpp"
#include "tests/client/in_process_core.hpp"
#include "tests/client/store_fixture.hpp"

namespace tessaryn::test {

class HandlerContextFixture {
 public:
  HandlerContextFixture();

  // Runs the dispatch of one text until it and every handler it started have
  // finished (bounded).
  void deliver(const std::string& peerId, const std::string& text);

  std::int64_t now = 1'700'000'000'000;  // the dispatcher's clock, ms

  LogCapture log;
  StoreSet stores;
  client::ConnectionManager connMgr;
  client::TypingTracker typingMgr;
  client::PeerPresence presence;
  client::Notifications notifications;
  std::optional<client::IdentityRecord> identity;
  client::PeerKeyMap peerKeys;
  client::CrSyncMap crSyncMap;
  std::optional<std::string> localSiteId;
  std::optional<std::string> localPeerId;
  client::Lifetime lifetime;
  client::Dispatcher dispatcher{stores.metrics, [this] { return now; }};
  client::HandlerContext ctx;
};

}  // namespace tessaryn::test
