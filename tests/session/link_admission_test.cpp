// The limits on links: strangers get a few for a while, a contact still gets
// its own, and nobody gets one while descriptors run low.
#include "client/session/link_admission.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/runtime/event_loop.hpp"
#include "client/stores/metrics_store.hpp"
#include "tests/session/handler_fixture.hpp"
#include "tests/session/session_fixture.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;

TEST(LinkAdmission, StrangersGetAFewLinksForAWhileAndAContactStillGetsItsOwn) {
  client::SessionOptions options = quick_session_options();
  // The window must be long enough for all the dials below to finish while the strangers' links
  // are still open, yet end well within the 30 s wait at the bottom.
  options.strangerLinkWindow = 10s;
  SessionEnv env(options);
  env.start();
  const std::string me = env.localPeerId();
  client::MetricsStore& metrics = env.session->metrics();
  std::vector<std::unique_ptr<RemotePeer>> strangers;
  // The `<=` makes one stranger more than the limit; the last one is there to be refused.
  for (std::size_t i = 0; i <= client::kMaxStrangerLinks; ++i)
    strangers.push_back(std::make_unique<RemotePeer>(env.server->url()));
  RemotePeer contact(env.server->url(), "Cleo");
  env.session->contacts().add(contact.peerId(), "Cleo");

  for (std::size_t i = 0; i < client::kMaxStrangerLinks; ++i) ASSERT_TRUE(strangers[i]->dial(me)) << i;
  ASSERT_TRUE(strangers.back()->offer(me));
  // Waiting for the refusal to be counted comes first. Checked earlier, a link that is not open
  // could just mean that the offer had not been handled yet.
  ASSERT_TRUE(client::run_until([&] { return metrics.value("links.refused.too-many-strangers") == 1; }, 10s));
  EXPECT_FALSE(strangers.back()->linkOpen(me));
  // The strangers' places are all taken at this point, so this link shows that a contact does not
  // draw on them.
  ASSERT_TRUE(contact.dial(me));

  // The window ends without an accepted request: the strangers' links close, the contact's stays.
  ASSERT_TRUE(client::run_until(
      [&] { return env.session->connectedPeerIds() == std::set<std::string>{contact.peerId()}; }, 30s));
  EXPECT_EQ(metrics.value("links.closed.stranger-window"), static_cast<double>(client::kMaxStrangerLinks));
}

TEST(LinkAdmission, NoNewLinkWhileDescriptorsRunLow) {
  HandlerContextFixture f;
  // The probe captures `free` by reference, so changing it here changes what the next `admit`
  // sees. Exactly the reserve is still enough; one descriptor less is refused.
  std::size_t free = client::kDescriptorReserve;
  client::LinkAdmission admission(f.ctx, f.connMgr, f.stores.metrics, 1s, [&] { return free; });
  const std::string peer(64, 'a');
  EXPECT_TRUE(admission.admit(peer));
  free = client::kDescriptorReserve - 1;
  EXPECT_FALSE(admission.admit(peer));
  EXPECT_EQ(f.stores.metrics.value("links.refused.descriptors-low"), 1);
}

TEST(LinkAdmission, ABlockedPeerGetsNoLink) {
  HandlerContextFixture f;
  client::LinkAdmission admission(f.ctx, f.connMgr, f.stores.metrics, 1s, [] { return std::size_t{4096}; });
  const std::string peer(64, 'b');
  // The block is set after the admission object exists, so `admit` has to consult the contacts
  // when it is called.
  f.stores.contacts.block(peer);
  EXPECT_FALSE(admission.admit(peer));
  EXPECT_EQ(f.stores.metrics.value("links.refused.blocked"), 1);
}

}  // namespace
}  // namespace tessaryn::test
