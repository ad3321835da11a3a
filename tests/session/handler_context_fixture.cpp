// The handler-context fixture; see handler_context_fixture.hpp.
#include "tests/session/handler_context_fixture.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/task.hpp"

namespace tessaryn::test {

// Wires the fixture's own members into one handler context and runs peer texts through the
// dispatcher against it. The file manager is null and the callbacks start empty, so a test sets
// those it needs before it delivers a text.
HandlerContextFixture::HandlerContextFixture()
    : ctx{.connMgr = connMgr,
          .fileMgr = nullptr,
          .typingMgr = typingMgr,
          .identityRef = identity,
          .peerX25519Ref = peerKeys,
          .crSyncMap = crSyncMap,
          .localSiteId = localSiteId,
          .localPeerId = localPeerId,
          .onKeyVerified = {},
          .onKeyWarning = {},
          .onCallSignal = {},
          .onPeerVersion = {},
          .onKeyRotated = {},
          .messages = stores.messages,
          .contacts = stores.contacts,
          .groups = stores.groups,
          .reactions = stores.reactions,
          .metrics = stores.metrics,
          .dispatcher = dispatcher,
          .presence = presence,
          .notifications = notifications,
          .notifyOwnDevices = {},
          .lifetime = lifetime} {}

void HandlerContextFixture::deliver(const std::string& peerId, const std::string& text) {
  // spawn only starts the dispatch; drain then runs the loop until that and the work it started
  // are done. After ten seconds the test is marked failed but goes on.
  client::spawn(dispatcher.dispatch(ctx, peerId, text));
  EXPECT_TRUE(client::drain(std::chrono::seconds(10))) << "dispatch did not finish";
}

}  // namespace tessaryn::test
