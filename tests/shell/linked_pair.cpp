// The linked pair of engines; see linked_pair.hpp.
#include "tests/shell/linked_pair.hpp"

#include <algorithm>
#include <iostream>

namespace tessaryn::test {

// Starts alice and bob as friends and gives tests the helpers to send chat messages and read them
// back. Sending takes two steps: postSends issues the calls, then sentIds collects their answers
// as message ids. Records fetched by conversation or awaitConversation go through sentBy and
// allInState to be filtered and judged. Options come from engineOptions, so a derived fixture can
// change one engine before it starts.
void LinkedPair::SetUp() {
  alice = &net.add(engineOptions("alice"));
  bob = &net.add(engineOptions("bob"));
  ASSERT_TRUE(alice->started() && bob->started());
  ASSERT_TRUE(EngineNetwork::befriend(*alice, *bob));
}

void LinkedPair::TearDown() {
  if (!HasFailure()) return;
  // Only the end is printed: a log of 15000 bytes is shown from offset 3000.
  constexpr std::size_t kTail = 12000;
  for (EngineProcess* engine : {alice, bob}) {
    // Still null if SetUp ended before this engine was added.
    if (!engine) continue;
    const std::string log = engine->log();
    std::cerr << "---- the end of " << engine->options().username << "'s log\n"
              << (log.size() > kTail ? log.substr(log.size() - kTail) : log) << "\n";
  }
}

Json LinkedPair::conversation(EngineProcess& from, EngineProcess& to, std::optional<int> limit) {
  Json args{{"peerId", to.peerId()}};
  if (limit) args["limit"] = *limit;
  return from.bridge().ok("messages.conversation", args);
}

Json LinkedPair::awaitConversation(EngineProcess& from, EngineProcess& to,
                                   const std::function<bool(const Json&)>& done,
                                   std::chrono::milliseconds timeout) {
  auto found = from.bridge().poll("messages.conversation", {{"peerId", to.peerId()}}, done, timeout);
  // After a timeout this last read may not satisfy `done`, so callers check it again.
  return found ? *found : conversation(from, to);
}

std::vector<long> LinkedPair::postSends(EngineProcess& from, EngineProcess& to,
                                        const std::vector<std::string>& texts) {
  std::vector<long> calls;
  for (const std::string& text : texts)
    calls.push_back(from.bridge().post("session.sendChatMessage", {{"peerId", to.peerId()}, {"text", text}}));
  return calls;
}

// Failed sends are reported and skipped, so three calls with the second refused give two ids, and
// positions no longer match the texts.
std::vector<std::string> LinkedPair::sentIds(EngineProcess& from, const std::vector<long>& calls) {
  std::vector<std::string> ids;
  for (long call : calls) {
    auto answer = from.bridge().answer(call);
    if (!answer || !answer->value("ok", false) || !(*answer)["result"].is_string()) {
      ADD_FAILURE() << "send failed: " << (answer ? answer->dump() : "no answer");
      continue;
    }
    ids.push_back((*answer)["result"].get<std::string>());
  }
  return ids;
}

std::vector<Json> LinkedPair::sentBy(const Json& conversation, const std::string& sender) {
  std::vector<Json> out;
  for (const Json& record : conversation)
    if (record["senderPeerId"] == sender) out.push_back(record);
  return out;
}

bool LinkedPair::allInState(const std::vector<Json>& records, std::size_t count,
                            const std::set<std::string>& states) {
  // The count is compared first because all_of holds for an empty list, which would pass before
  // anything had arrived.
  return records.size() == count && std::all_of(records.begin(), records.end(), [&](const Json& record) {
           return states.contains(record["deliveryState"].get<std::string>());
         });
}

// Numbered from 0 to keep the texts distinct: ("stored", 3) gives "stored message 0" to "stored
// message 2".
std::vector<std::string> LinkedPair::texts(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + " message " + std::to_string(i));
  return out;
}

}  // namespace tessaryn::test
