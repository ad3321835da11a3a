// Backoff computation and per-peer retry timers; see retry_scheduler.hpp.
#include "client/runtime/retry_scheduler.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>

namespace tessaryn::client {
namespace {

// Uniform in [0, 1) from the system's secure source (no seeding to get wrong).
double unit_random() {
  // 0.5 makes the jitter in getDelay exactly zero (0.5 × 0.5 − 0.25), so without libsodium the
  // plain backoff remains.
  if (sodium_init() < 0) return 0.5;
  // The top 24 bits divided by 2^24 give at most (2^24 − 1) / 2^24, so 1 is never reached.
  return static_cast<double>(randombytes_random() >> 8) / static_cast<double>(1u << 24);
}

}  // namespace

std::string peer8(const std::string& peerId) { return peerId.substr(0, 8) + "..."; }

RetryScheduler::RetryScheduler(RetryOptions options, const LogChannel& channel)
    : options_(options), log_(channel) {}

std::int64_t RetryScheduler::getDelay(int attempt) const {
  // Computed in floating point, so a large attempt count cannot overflow an integer before the cap
  // applies. With the defaults, attempt 3 gives 8000 and attempt 5 gives 32000, capped to 30000.
  const double uncapped = static_cast<double>(options_.baseDelayMs) * std::pow(2.0, attempt);
  const double capped = std::min(uncapped, static_cast<double>(options_.maxDelayMs));
  // The jitter comes after the cap, so a delay can exceed maxDelayMs: 30000 ends between 22500 and
  // 37499.
  const double jitter = capped * (unit_random() * 0.5 - 0.25);
  // Rounded down, so the offset stays inside [−25 %, +25 %) after rounding.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(capped + jitter)));
}

bool RetryScheduler::scheduleRetry(const std::string& peerId, std::function<void()> callback) {
  // Creates the entry with zero attempts on a peer's first request.
  Entry& entry = entries_[peerId];
  // With maxRetries 3, three calls schedule and the fourth is refused; as the entry is then
  // erased, a fifth starts again from zero.
  if (options_.maxRetries && entry.attempts >= *options_.maxRetries) {
    log_.warn("retry exhausted for " + peer8(peerId) + " (" + std::to_string(*options_.maxRetries) +
              " attempts)");
    reset(peerId);
    return false;
  }
  entry.timer.cancel();
  const std::int64_t delay = getDelay(entry.attempts);
  log_.info("scheduling retry #" + std::to_string(entry.attempts + 1) + " for " + peer8(peerId) + " in " +
            std::to_string(delay) + "ms");
  entry.callback = std::move(callback);
  // Capturing this is sound because the timer lives in entries_: destroying the scheduler cancels
  // it.
  entry.timer = Timer::after(std::chrono::milliseconds(delay), [this, peerId] { fire(peerId); });
  // Counted when scheduled, not when fired, so replacing a waiting timer also uses up an attempt.
  ++entry.attempts;
  return true;
}

void RetryScheduler::fire(const std::string& peerId) {
  auto entry = entries_.find(peerId);
  if (entry == entries_.end()) return;
  // Moved to a local because the callback may call scheduleRetry or reset for this same peer,
  // replacing or erasing the entry while it runs.
  std::function<void()> callback = std::move(entry->second.callback);
  entry->second.timer = Timer();  // clears its own handle before the callback runs
  if (callback) callback();
}

// Erasing the entry destroys its Timer, which cancels a waiting retry.
void RetryScheduler::reset(const std::string& peerId) { entries_.erase(peerId); }

void RetryScheduler::cancelAll() { entries_.clear(); }

bool RetryScheduler::hasPending(const std::string& peerId) const {
  auto it = entries_.find(peerId);
  return it != entries_.end() && it->second.timer.pending();
}

bool RetryScheduler::isRetrying(const std::string& peerId) const { return entries_.contains(peerId); }

int RetryScheduler::getAttemptCount(const std::string& peerId) const {
  auto it = entries_.find(peerId);
  return it == entries_.end() ? 0 : it->second.attempts;
}

std::set<std::string> RetryScheduler::getRetryingPeerIds() const {
  std::set<std::string> ids;
  for (const auto& [peerId, entry] : entries_) ids.insert(peerId);
  return ids;
}

}  // namespace tessaryn::client
