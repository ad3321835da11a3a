// RetryScheduler: per peer, a count of retry attempts and at most one waiting
// timer, with exponential backoff and random jitter. The link registry owns
// one to schedule reconnections; the session asks it which peers are
// reconnecting. Entries live from the first scheduleRetry until reset,
// cancel or cancelAll; after a callback has run its entry stays (attempts
// kept, no timer). Nothing is persisted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "client/runtime/logger.hpp"
#include "client/runtime/timer.hpp"

namespace tessaryn::client {

struct RetryOptions {
  std::int64_t baseDelayMs = 1000;  // users pass it as initialDelayMs
  std::int64_t maxDelayMs = 30000;
  std::optional<int> maxRetries;  // nothing: unlimited
};

class RetryScheduler {
 public:
  // Logs on `channel` (the link registry passes webrtc).
  explicit RetryScheduler(RetryOptions options = {}, const LogChannel& channel = logger().webrtc);

  // min(base × 2^attempt, max), plus a uniform offset in [−25 %, +25 %) of
  // that, rounded down to whole milliseconds and never below 0.
  std::int64_t getDelay(int attempt) const;

  // Schedules callback after the delay of the peer's attempt count, replacing
  // a waiting timer; false (and the entry forgotten) once maxRetries is
  // reached.
  bool scheduleRetry(const std::string& peerId, std::function<void()> callback);

  void reset(const std::string& peerId);
  void cancel(const std::string& peerId) { reset(peerId); }
  void cancelAll();

  bool hasPending(const std::string& peerId) const;
  bool isRetrying(const std::string& peerId) const;
  int getAttemptCount(const std::string& peerId) const;
  std::set<std::string> getRetryingPeerIds() const;

 private:
  struct Entry {
    int attempts = 0;
    Timer timer;
    std::function<void()> callback;
  };
  void fire(const std::string& peerId);

  RetryOptions options_;
  const LogChannel& log_;
  std::map<std::string, Entry> entries_;
};

// "{first eight characters}..." as log lines name a peer.
std::string peer8(const std::string& peerId);

}  // namespace tessaryn::client
