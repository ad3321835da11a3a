// The bridge connection of tests; see bridge_client.hpp.
#include "tests/support/bridge_client.hpp"

#include <gtest/gtest.h>

#include "client/runtime/event_loop.hpp"

namespace tessaryn::test {
namespace {

using client::run_for;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Between two polls: long enough not to flood the engine, short against the waits.
constexpr auto kPollPause = 100ms;

}  // namespace

BridgeClient::BridgeClient(const std::string& url) : ws_(url, 10s) {}

// Reads at most one message and sorts it: an object with an "event" key goes to events_, anything
// else to answers_, even if it is no object. False means that nothing came in time.
bool BridgeClient::take(std::chrono::milliseconds timeout) {
  auto message = ws_.next(timeout);
  if (!message) return false;
  if (message->is_object() && message->contains("event"))
    events_.push_back(std::move(*message));
  else
    answers_.push_back(std::move(*message));
  return true;
}

long BridgeClient::post(const std::string& call, const Json& args) {
  const long id = next_id_++;
  ws_.send(Json{{"id", id}, {"call", call}, {"args", args}});
  return id;
}

std::optional<Json> BridgeClient::request(const std::string& call, const Json& args,
                                          std::chrono::milliseconds timeout) {
  return answer(post(call, args), timeout);
}

// Searches the queue before reading, as an earlier wait may have taken this answer in. After posts
// 1 and 2, answer(2) can leave the answer to 1 queued, and answer(1) then finds it without
// reading.
std::optional<Json> BridgeClient::answer(long id, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      // value() throws on anything but an object, so the type is checked first.
      if (it->is_object() && it->value("id", Json()) == id) {
        Json answer = std::move(*it);
        answers_.erase(it);
        return answer;
      }
    }
    if (!connected() || !take(left_until(deadline))) return std::nullopt;
  }
}

Json BridgeClient::ok(const std::string& call, const Json& args, std::chrono::milliseconds timeout) {
  auto answer = request(call, args, timeout);
  if (!answer) {
    ADD_FAILURE() << call << " got no answer";
    return nullptr;
  }
  // An answer without "ok" counts as a failure here; err() takes the same answer for a success, so
  // each reports it.
  if (!answer->value("ok", false)) {
    ADD_FAILURE() << call << " " << args.dump() << " failed: " << answer->value("error", Json()).dump();
    return nullptr;
  }
  // A success that carries no result also gives null, but with no failure recorded.
  return (*answer)["result"];
}

std::string BridgeClient::err(const std::string& call, const Json& args, std::chrono::milliseconds timeout) {
  auto answer = request(call, args, timeout);
  if (!answer) {
    ADD_FAILURE() << call << " got no answer";
    return "";
  }
  if (answer->value("ok", true)) {
    ADD_FAILURE() << call << " " << args.dump() << " succeeded: " << answer->dump();
    return "";
  }
  return answer->value("error", "");
}

// Starts at the oldest queued event, so one that came before the call can match. `checked` keeps
// its place between reads: take() appends at the back, and events already turned down are not
// tested again in this call.
std::optional<Json> BridgeClient::waitEvent(const std::string& name,
                                            const std::function<bool(const Json&)>& match,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t checked = 0;
  while (true) {
    for (; checked < events_.size(); ++checked) {
      const Json& event = events_[checked];
      if (event.value("event", "") != name || !match(event.value("data", Json()))) continue;
      // Copied before the erase, as `event` refers to the slot being removed.
      Json found = event;
      events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(checked));
      return found;
    }
    if (!connected() || !take(left_until(deadline))) return std::nullopt;
  }
}

std::optional<Json> BridgeClient::waitEvent(const std::string& name, std::chrono::milliseconds timeout) {
  return waitEvent(
      name, [](const Json&) { return true; }, timeout);
}

// A refused or missing answer is retried and records no failure, unlike ok(). Each request gets
// just the time left, and the pause is cut to it as well, so with 30 ms left it lasts 30 ms, not
// 100.
std::optional<Json> BridgeClient::poll(const std::string& call, const Json& args,
                                       const std::function<bool(const Json&)>& match,
                                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto answer = request(call, args, left_until(deadline));
    if (answer && answer->value("ok", false) && match((*answer)["result"])) return (*answer)["result"];
    if (Clock::now() >= deadline) return std::nullopt;
    client::run_for(std::min(kPollPause, left_until(deadline)));
  }
}

}  // namespace tessaryn::test
