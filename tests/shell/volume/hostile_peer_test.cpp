// A hostile peer over a real link: an accepted contact that floods an engine
// for ten seconds with every kind of message, valid and broken, oversized,
// deeply nested, replayed and naming unknown IDs, while a well-behaved
// contact chats with the same engine. The engine must keep running, count
// what it refuses, hold the rate windows, store each valid chat once and
// lose none of the friendly chats. Timings are the benchmark's business
// (tools/bench/hostile_peer_bench.cpp).
#include "tests/support/hostile_peer.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/runtime/event_loop.hpp"
#include "tests/shell/linked_pair.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 1000;
constexpr auto kFlood = 10s;
constexpr auto kChatEvery = 250ms;
// How long past its planned end the flood may take to report it.
constexpr auto kFloodEndGrace = 60s;
// How long the victim may take to work through what the flood left queued.
constexpr auto kSettleLimit = 60s;

struct RateClass {
  std::vector<std::string> kinds;
  double perWindow;  // one window is a second
};

// The receiver's limited kinds and their limits per second.
const std::vector<RateClass> kRateClasses = {
    {{"typing"}, 20},
    {{"message-reaction"}, 30},
    {{"message-read"}, 60},
    {{"message-delivered"}, 60},
    {{"call-offer", "call-answer", "call-end", "screen-share"}, 10},
    {{"presence"}, 10},
    {{"set-disappearing-timer"}, 10},
};

// Mix entries every one of which the receiver must refuse and count.
const std::vector<std::string> kAlwaysRejected = {"chat-invalid", "unknown-type", "no-type", "nested",
                                                  "oversized"};

double counter(const Json& stats, const std::string& name) { return stats["counters"].value(name, 0.0); }

// The victim's stats once its refusal counters stand still, that is once it
// has worked through every text the flood left queued (slow builds lag far
// behind the sender).
Json settled_stats(EngineProcess& victim) {
  auto refusals = [](const Json& stats) {
    return std::pair(counter(stats, "webrtc.rejected"), counter(stats, "webrtc.rate_limited"));
  };
  Json last = victim.bridge().ok("engine.stats");
  for (const auto giveUp = std::chrono::steady_clock::now() + kSettleLimit;
       std::chrono::steady_clock::now() < giveUp;) {
    client::run_for(500ms);
    Json now = victim.bridge().ok("engine.stats");
    if (refusals(now) == refusals(last)) return now;
    last = std::move(now);
  }
  ADD_FAILURE() << "the victim's refusal counters still moved after " << kSettleLimit.count() << " s";
  return last;
}

double sent_of(const Json& tally, const std::string& group, const std::string& name) {
  return tally[group].value(name, 0.0);
}

// Reads whatever both bridges push for `slice` and drops it, so neither
// engine queues events for a client that does not read.
void pump_bridges(EngineProcess& a, EngineProcess& b, std::chrono::milliseconds slice) {
  a.bridge().waitEvent(
      "", [](const Json&) { return false; }, slice);
  a.bridge().clearEvents();
  b.bridge().clearEvents();
}

class HostilePeerTest : public LinkedPair {};

TEST_F(HostilePeerTest, FloodIsRefusedAndCountedWhileAFriendlyPeerStillChats) {
  EngineProcess& victim = *alice;
  EngineProcess& friendly = *bob;
  HostilePeer hostile(net.discovery.url(), victim);
  ASSERT_TRUE(hostile.linked());
  const Json before = victim.bridge().ok("engine.stats");

  const auto floodStart = std::chrono::steady_clock::now();
  hostile.startFlood(kRate, kFlood, 21);
  std::vector<std::string> friendlyTexts;
  std::optional<Json> done, progress;
  const auto giveUp = std::chrono::steady_clock::now() + kFlood + kFloodEndGrace;
  while (!done && std::chrono::steady_clock::now() < giveUp) {
    const std::string text = "friendly " + std::to_string(friendlyTexts.size());
    friendly.bridge().post("session.sendChatMessage",
                           {{"peerId", victim.peerId()}, {"text", text}, {"replyTo", nullptr}});
    friendlyTexts.push_back(text);
    pump_bridges(victim, friendly, kChatEvery);
    for (auto event = hostile.floodEvent(1ms); event && !done; event = hostile.floodEvent(1ms))
      (event->value("ev", "") == "done" ? done : progress) = event;
  }
  ASSERT_TRUE(done) << "the flood never reported its end; last progress: " << progress.value_or(Json()).dump()
                    << "; stderr: " << hostile.stderrText();
  const Json& tally = *done;
  ASSERT_GT(tally.value("sent", 0), 0);
  EXPECT_EQ(::kill(victim.pid(), 0), 0) << "the victim died";

  // Every friendly chat arrives, flood or not.
  const Json fromFriend = awaitConversation(victim, friendly, [&](const Json& conversation) {
    return sentBy(conversation, friendly.peerId()).size() >= friendlyTexts.size();
  });
  std::set<std::string> arrived;
  for (const Json& record : sentBy(fromFriend, friendly.peerId())) arrived.insert(record.value("text", ""));
  for (const std::string& text : friendlyTexts)
    EXPECT_TRUE(arrived.contains(text)) << text << " never arrived";

  // Each valid hostile chat is stored exactly once, however often it was replayed.
  const auto validChats = tally.value("validChats", std::size_t{0});
  ASSERT_GT(validChats, 0u);
  ASSERT_GT(sent_of(tally, "byLabel", "replay"), 0);
  const Json fromHostile = victim.bridge()
                               .poll("messages.conversation", {{"peerId", hostile.peerId()}},
                                     [&](const Json& conversation) {
                                       return sentBy(conversation, hostile.peerId()).size() >= validChats;
                                     })
                               .value_or(Json::array());
  const auto stored = sentBy(fromHostile, hostile.peerId());
  std::set<std::string> storedIds;
  for (const Json& record : stored) storedIds.insert(record.value("id", ""));
  EXPECT_EQ(stored.size(), validChats);
  EXPECT_EQ(storedIds.size(), stored.size());

  // Rejections are counted: at least every text the mix made to be refused.
  const Json after = settled_stats(victim);
  // Each rate window lasts at least a second from the first text it takes,
  // and every text of the flood was handled between its start and now.
  const double windows =
      std::floor(std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count()) + 1;
  double mustReject = 0;
  for (const std::string& label : kAlwaysRejected) mustReject += sent_of(tally, "byLabel", label);
  EXPECT_GE(counter(after, "webrtc.rejected") - counter(before, "webrtc.rejected"),
            mustReject - tally.value("refused", 0.0));

  // The rate windows hold: of each limited class at most its limit per
  // window got through, so the rest was counted as rate-limited.
  double limitedSent = 0, mustLimit = 0;
  for (const RateClass& rateClass : kRateClasses) {
    double sent = 0;
    for (const std::string& kind : rateClass.kinds) sent += sent_of(tally, "byType", kind);
    limitedSent += sent;
    mustLimit += std::max(0.0, sent - rateClass.perWindow * windows);
  }
  ASSERT_GT(mustLimit, 0) << "the mix stayed under the limits: " << tally.dump();
  const double rateLimited = counter(after, "webrtc.rate_limited") - counter(before, "webrtc.rate_limited");
  EXPECT_GE(rateLimited, mustLimit - tally.value("refused", 0.0));
  EXPECT_LE(rateLimited, limitedSent);

  // Still serving: a chat sent after the flood arrives too.
  const std::string last = "friendly after the flood";
  friendly.bridge().ok("session.sendChatMessage",
                       {{"peerId", victim.peerId()}, {"text", last}, {"replyTo", nullptr}});
  awaitConversation(victim, friendly, [&](const Json& conversation) {
    const auto records = sentBy(conversation, friendly.peerId());
    return std::any_of(records.begin(), records.end(),
                       [&](const Json& r) { return r.value("text", "") == last; });
  });
  const auto records = sentBy(conversation(victim, friendly), friendly.peerId());
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [&](const Json& r) { return r.value("text", "") == last; }));
}

}  // namespace
}  // namespace tessaryn::test
