// Two engines, alice and bob, on one discovery server, made contacts of each
// other and linked before each test; with the reads the tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/engine_network.hpp"

namespace tessaryn::test {

class LinkedPair : public ::testing::Test {
 protected:
  void SetUp() override;
  // A failed test shows the end of each engine's log.
  void TearDown() override;
  // How each of the two engines is started; suites that need more override it.
  virtual EngineOptions engineOptions(const std::string& name) { return EngineOptions(name); }

  // `from`'s conversation with `to`, as messages.conversation answers it (the newest `limit` records).
  static Json conversation(EngineProcess& from, EngineProcess& to, std::optional<int> limit = std::nullopt);
  // Waits until `from`'s conversation with `to` satisfies `done`; answers the last one read.
  static Json awaitConversation(EngineProcess& from, EngineProcess& to,
                                const std::function<bool(const Json&)>& done,
                                std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Posts one send per text without waiting (calls pipelined); answers the calls.
  static std::vector<long> postSends(EngineProcess& from, EngineProcess& to,
                                     const std::vector<std::string>& texts);
  // The new message IDs the posted sends answered, in order.
  static std::vector<std::string> sentIds(EngineProcess& from, const std::vector<long>& calls);
  static std::vector<std::string> sendAll(EngineProcess& from, EngineProcess& to,
                                          const std::vector<std::string>& texts) {
    return sentIds(from, postSends(from, to, texts));
  }
  // The records of `conversation` sent by `sender`.
  static std::vector<Json> sentBy(const Json& conversation, const std::string& sender);
  // Exactly `count` records, each in one of `states`.
  static bool allInState(const std::vector<Json>& records, std::size_t count,
                         const std::set<std::string>& states);
  // "{prefix} message {i}" for i below count.
  static std::vector<std::string> texts(const std::string& prefix, int count);

  EngineNetwork net;
  EngineProcess* alice = nullptr;
  EngineProcess* bob = nullptr;
};

}  // namespace tessaryn::test
