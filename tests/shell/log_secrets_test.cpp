// The engines log at debug level by default; a whole exchange between two of
// them (sign-in, contact request, key exchange, messages both ways) must not
// put any secret in their logs: the password, the identity seed and keys
// derived from it, the pairwise key, or the bridge token.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/crypto/envelope_keys.hpp"
#include "core/crypto/hex.hpp"
#include "core/identity/credential.hpp"
#include "tests/shell/linked_pair.hpp"

namespace tessaryn::test {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST_F(LinkedPair, NoSecretReachesTheDebugLog) {
  sendAll(*alice, *bob, {"hello at debug level"});
  sendAll(*bob, *alice, {"and back"});
  awaitConversation(*alice, *bob, [](const Json& c) { return c.size() == 2; });
  awaitConversation(*bob, *alice, [](const Json& c) { return c.size() == 2; });

  auto alice_id = identity::derive_identity(alice->options().username, alice->options().password);
  auto bob_id = identity::derive_identity(bob->options().username, bob->options().password);
  ASSERT_TRUE(alice_id.ok() && bob_id.ok());
  auto pairwise = crypto::pairwise_key(*alice_id, bob_id->agreement_public_key(), bob_id->peer_id());
  ASSERT_TRUE(pairwise.ok());
  for (auto [engine, identity] : {std::pair{alice, &*alice_id}, std::pair{bob, &*bob_id}}) {
    const std::string url = engine->bridgeUrl();
    const std::pair<const char*, std::string> secrets[] = {
        {"password", engine->options().password},
        {"identity seed", crypto::to_hex(identity->seed().span())},
        {"agreement secret", crypto::to_hex(identity->agreement_secret().span())},
        {"at-rest key", crypto::to_hex(crypto::at_rest_key(*identity).span())},
        {"contact data key", crypto::to_hex(crypto::contact_data_key(*identity).span())},
        {"pairwise key", crypto::to_hex(pairwise->span())},
        {"bridge token", url.substr(url.find("token=") + 6)},
    };
    const std::string log = lower(engine->log());
    const EngineProcess* other = engine == alice ? bob : alice;
    ASSERT_NE(log.find(other->peerId().substr(0, 8)), std::string::npos)
        << "the log holds no exchange to check";
    for (const auto& [what, secret] : secrets) {
      ASSERT_GE(secret.size(), 16u) << what;
      // A 16-character piece of a hexadecimal secret is enough to count as a leak.
      EXPECT_EQ(log.find(lower(secret.size() > 32 ? secret.substr(0, 16) : secret)), std::string::npos)
          << engine->options().username << "'s log shows the " << what;
      EXPECT_EQ(log.find(lower(secret)), std::string::npos) << engine->options().username << ": " << what;
    }
  }
}

}  // namespace
}  // namespace tessaryn::test
