// LocalPresence: the local user's "online"/"away" status. There is no input
// device in the engine, so whoever owns the window (the shell, or the bridge
// for a page) reports activity and focus; after five minutes without any the
// status turns "away" at the next idle check, and the next activity turns it
// "online" again. Observers hear every change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "client/protocol/presence_status.hpp"
#include "client/runtime/clock.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/timer.hpp"

namespace tessaryn::client {

struct PresenceTiming {
  std::chrono::milliseconds awayAfter{300000};
  std::chrono::milliseconds checkEvery{30000};
  std::function<std::int64_t()> clock = now_ms;
};

class LocalPresence {
 public:
  explicit LocalPresence(PresenceTiming timing = {});
  LocalPresence(const LocalPresence&) = delete;
  LocalPresence& operator=(const LocalPresence&) = delete;

  // Starts the idle check once; answers the function that stops it (a second
  // start answers one that does nothing).
  std::function<void()> start();
  // Pointer, key, touch, scroll or the window gaining focus.
  void activity();
  // The periodic check: "online" long enough without activity becomes "away".
  void checkIdle();

  const std::string& status() const { return status_; }

  Observable observable;

 private:
  void setStatus(const char* status);

  PresenceTiming timing_;
  std::string status_ = kStatusOnline;
  std::int64_t lastActivity_;
  bool started_ = false;
  Timer check_;
};

}  // namespace tessaryn::client
