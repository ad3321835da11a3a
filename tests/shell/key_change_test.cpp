// A peer whose agreement key differs from the pinned one (its key exchange
// correctly signed) raises exactly one warning; dismissing it pins the key
// the peer presents and messages flow again.
#include <gtest/gtest.h>

#include "tests/shell/linked_pair.hpp"

namespace tessaryn::test {
namespace {

TEST_F(LinkedPair, AChangedAgreementKeyRaisesOneWarningAndDismissingItPinsTheNewKey) {
  const Json bobKey = bob->bridge().ok("session.getPeerX25519Key", {{"peerId", bob->peerId()}});
  ASSERT_TRUE(bobKey.is_string());
  const std::string stale(64, '1');

  // While alice is down, her pin for bob is replaced, as if bob had changed his key since.
  EXPECT_EQ(alice->stop(), 0);
  {
    CmdProcess cmd(alice->dataDir());
    cmd.ok("unlock_identity",
           {{"password", alice->options().password}, {"username", alice->options().username}});
    cmd.ok("db_save_known_key", {{"peerId", bob->peerId()}, {"x25519Public", stale}});
    EXPECT_EQ(cmd.finish(), 0);
  }
  ASSERT_TRUE(alice->start());
  ASSERT_TRUE(EngineNetwork::linked(*alice, *bob));

  const auto warned = alice->bridge().poll("session.state", Json::object(),
                                           [](const Json& state) { return !state["keyWarnings"].empty(); });
  ASSERT_TRUE(warned);
  const Json expected{{bob->peerId(), {{"oldKey", stale}, {"newKey", bobKey}}}};
  EXPECT_EQ((*warned)["keyWarnings"], expected);
  EXPECT_TRUE(alice->bridge().waitEvent("keyWarnings", [&](const Json& data) { return data == expected; }));

  EXPECT_EQ(alice->bridge().ok("session.dismissKeyWarning", {{"peerId", bob->peerId()}}), nullptr);
  EXPECT_TRUE(alice->bridge().ok("session.state")["keyWarnings"].empty());
  EXPECT_EQ(alice->bridge().ok("db_get_known_key", {{"peerId", bob->peerId()}})["x25519Public"], bobKey);
  EXPECT_EQ(alice->bridge().ok("session.getPeerX25519Key", {{"peerId", bob->peerId()}}), bobKey);

  // The new pin is used: each side opens what the other seals.
  sendAll(*alice, *bob, {"after the warning"});
  sendAll(*bob, *alice, {"read you"});
  for (auto [self, other, text] :
       {std::tuple{bob, alice, "after the warning"}, std::tuple{alice, bob, "read you"}}) {
    const Json seen = awaitConversation(*self, *other, [&](const Json& c) {
      for (const Json& record : sentBy(c, other->peerId()))
        if (record["text"] == text) return true;
      return false;
    });
    EXPECT_FALSE(sentBy(seen, other->peerId()).empty()) << self->options().username;
  }
  EXPECT_TRUE(alice->bridge().ok("session.state")["keyWarnings"].empty()) << "no second warning";
}

}  // namespace
}  // namespace tessaryn::test
