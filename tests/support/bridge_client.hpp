// A test's connection to an engine's UI bridge: calls answered by id, and the
// events the engine pushes kept in arrival order until a test asks for them.
// Every wait is bounded and iterates the thread-default main context.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/app/json.hpp"
#include "tests/support/ws_test_client.hpp"

namespace tessaryn::test {

class BridgeClient {
 public:
  explicit BridgeClient(const std::string& url);

  bool connected() const { return ws_.connected() && !ws_.closed(); }

  // Sends a call without waiting; answers its id for answer().
  long post(const std::string& call, const Json& args = Json::object());
  // The whole answer to a posted call, or nullopt when none came within the timeout.
  std::optional<Json> answer(long id, std::chrono::milliseconds timeout = 60s);
  // The whole answer object, or nullopt when none came within the timeout.
  std::optional<Json> request(const std::string& call, const Json& args = Json::object(),
                              std::chrono::milliseconds timeout = 60s);
  // The result of a successful call; records a test failure (and answers null) otherwise.
  Json ok(const std::string& call, const Json& args = Json::object(),
          std::chrono::milliseconds timeout = 60s);
  // The error text of a refused call; records a test failure when it succeeds.
  std::string err(const std::string& call, const Json& args = Json::object(),
                  std::chrono::milliseconds timeout = 60s);

  // Takes the first event named `name` whose data `match` accepts (earlier
  // events stay queued); nullopt when none arrives within the timeout.
  std::optional<Json> waitEvent(const std::string& name, const std::function<bool(const Json& data)>& match,
                                std::chrono::milliseconds timeout = 30s);
  std::optional<Json> waitEvent(const std::string& name, std::chrono::milliseconds timeout = 30s);
  // Drops every queued event.
  void clearEvents() { events_.clear(); }

  // Calls `call` until `match` accepts its result (bounded by count and time).
  std::optional<Json> poll(const std::string& call, const Json& args,
                           const std::function<bool(const Json&)>& match,
                           std::chrono::milliseconds timeout = 60s);

 private:
  bool take(std::chrono::milliseconds timeout);  // one message into answers or events

  WsTestClient ws_;
  long next_id_ = 1;
  std::deque<Json> answers_;
  std::deque<Json> events_;
};

}  // namespace tessaryn::test
