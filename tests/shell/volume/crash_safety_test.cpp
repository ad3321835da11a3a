// Crash safety of receipts: the receiving engine is killed (SIGKILL, no exit
// step) at a random moment of a 2000-message burst, ten times; after each kill
// every message the sender shows as delivered is in the receiver's database.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "client/runtime/event_loop.hpp"
#include "tests/shell/linked_pair.hpp"
#include "tests/support/fixtures.hpp"

namespace tessaryn::test {
namespace {

constexpr int kRounds = 10;
constexpr int kBurst = 2000;

TEST_F(LinkedPair, EveryMessageShownDeliveredIsStoredWhenTheReceiverIsKilledMidBurst) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> killAfterMs(0, 3000);
  const std::string sql = "SELECT id FROM messages WHERE sender_peer_id = '" + alice->peerId() + "'";

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(EngineNetwork::linked(*alice, *bob));
    std::vector<std::string> burst;
    for (int i = 0; i < kBurst; ++i)
      burst.push_back("round " + std::to_string(round) + " #" + std::to_string(i));
    const auto calls = postSends(*alice, *bob, burst);
    client::run_for(std::chrono::milliseconds(killAfterMs(random)));
    bob->kill();
    ASSERT_EQ(sentIds(*alice, calls).size(), std::size_t{kBurst});

    std::set<std::string> stored;
    {
      auto db = open_database(bob->database());
      for (std::string& id : query_column(db, sql)) stored.insert(std::move(id));
    }
    int delivered = 0;
    for (const Json& record : sentBy(conversation(*alice, *bob, kBurst), alice->peerId())) {
      const std::string state = record["deliveryState"];
      if (state != "delivered" && state != "read") continue;
      ++delivered;
      EXPECT_TRUE(stored.contains(record["id"].get<std::string>())) << record["id"] << " shown " << state;
    }
    std::printf("round %d: killed after %zu stored, %d shown delivered\n", round, stored.size(), delivered);
    ASSERT_TRUE(bob->start());
  }
}

}  // namespace
}  // namespace tessaryn::test
