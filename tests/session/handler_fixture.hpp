// One engine's peer-protocol parts inside this test process. The context
// fixture wires the stores, the link registry, presence, typing and a
// dispatcher on a clock the test moves into one handler context, with no
// core (every command fails, as outside the application). The handler host
// adds the real native core with an unlocked identity, the key handlers in
// their slots, and records what the handlers tell the session. Remote peers
// are played by the test: their texts go through the dispatcher as a link
// would hand them over, and what the engine sends them travels on a real link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/links/connection_manager.hpp"
#include "client/links/peer_link.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/peer_presence.hpp"
#include "client/runtime/clock.hpp"
#include "client/session/delivery_receipts.hpp"
#include "client/session/key_exchange.hpp"
#include "client/session/notification_coalescer.hpp"
#include "client/session/notifications.hpp"
#include "client/session/peer_keys.hpp"
#include "client/session/typing_tracker.hpp"
#include "tests/client/in_process_core.hpp"
#include "tests/client/store_fixture.hpp"
#include "tests/support/test_keys.hpp"

namespace tessaryn::test {

struct HandlerContextFixture {
  HandlerContextFixture();

  // Dispatches one text from `peerId` to its end, as its link would.
  void deliver(const std::string& peerId, const Json& message);
  void deliverText(const std::string& peerId, const std::string& text);

  std::int64_t now = client::now_ms();  // the dispatcher's clock; moves only when a test moves it

  StoreSet stores;
  client::ConnectionManager connMgr;
  client::TypingTracker typing;
  client::PeerPresence presence;
  client::Notifications notifications;
  // The message notices the coalescer lets out. Its windows end only when a
  // test ends them: endWindows() ends every window open at the call.
  std::vector<client::MessageNotice> notices;
  std::vector<std::function<void()>> openWindows;
  void endWindows();
  client::NotificationCoalescer messageNotices{
      [this](const client::MessageNotice& notice) { notices.push_back(notice); },
      [this](std::chrono::milliseconds, std::function<void()> ended) {
        openWindows.push_back(std::move(ended));
        return client::Timer();
      }};
  client::DeliveryReceipts receipts{connMgr};
  client::Dispatcher dispatcher{stores.metrics, [this] { return now; }};
  std::optional<client::IdentityRecord> identity;
  std::optional<std::string> localPeerId;
  std::optional<std::string> localSiteId;
  client::PeerKeys peerKeys{connMgr};
  client::CrSyncMap crSync;
  client::Lifetime lifetime;
  client::HandlerContext ctx;
};

// First base, so that the core starts before the stores and outlives them.
struct WithCore {
  InProcessCore core;
};

struct HandlerHost : WithCore, HandlerContextFixture {
  // Sets up an identity named `displayName` on a fresh data directory.
  explicit HandlerHost(const std::string& displayName = "Me");

  const std::string& peerId() const { return localPeerId.value(); }

  // What the handlers told the session.
  std::vector<std::pair<std::string, std::string>> requestNotices;   // name, peer
  std::vector<std::pair<std::string, std::string>> acceptedNotices;  // name, peer
};

// A remote peer with an identity key of its own and, once linked, a real
// link to the engine whose received texts are kept parsed.
struct LinkedPeer {
  LinkedPeer() = default;
  ~LinkedPeer();  // closes both ends quietly
  LinkedPeer(const LinkedPeer&) = delete;
  LinkedPeer& operator=(const LinkedPeer&) = delete;

  // Opens the link (bounded wait; throws when it does not open).
  void linkTo(HandlerHost& engine);
  // The kinds received so far, in order.
  std::vector<std::string> kinds() const;
  // Waits (bounded) until `count` messages of `kind` have arrived.
  bool waitFor(const std::string& kind, std::size_t count = 1) const;
  std::vector<Json> ofKind(const std::string& kind) const;
  // Waits until the engine's texts sent before now have arrived here.
  bool flush() const;

  const std::string& peerId() const { return keys.peerId(); }

  TestKeyPair keys;
  std::shared_ptr<client::PeerLink> link;  // the remote end
  std::vector<Json> received;
  HandlerHost* engine = nullptr;
};

// A "key-exchange" naming `x25519`, signed by `signer` (no appVersion when null).
Json key_exchange(const TestKeyPair& signer, const std::string& x25519,
                  Json appVersion = client::kAppVersion);

}  // namespace tessaryn::test
