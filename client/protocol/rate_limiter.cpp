// Fixed-window rate limiting; see rate_limiter.hpp.
#include "client/protocol/rate_limiter.hpp"

#include <array>
#include <vector>

namespace tessaryn::client {
namespace {

// Counts messages per peer and rate class in windows that open with a message, not on clock
// boundaries. A caller looks up the class by name and passes it to allow, which opens, fills or
// refuses the window and trims the table when it grows past its bound.
constexpr auto kRateClasses = std::to_array<RateClass>({
    {"typing", 20, 1000},
    {"message-reaction", 30, 1000},
    {"message-read", 60, 1000},
    {"message-delivered", 60, 1000},
    {"call", 10, 1000},
    {"presence", 10, 1000},
    {"set-disappearing-timer", 10, 1000},
});

}  // namespace

const RateClass* find_rate_class(std::string_view name) {
  for (const auto& rateClass : kRateClasses)
    if (rateClass.name == name) return &rateClass;
  return nullptr;
}

bool RateLimiter::allow(const std::string& peerId, const RateClass& rateClass, std::int64_t now) {
  std::string key = peerId + ":" + std::string(rateClass.name);
  Window* window = windows_.find(key);
  // With "typing" at 20 per 1000 ms and a window opened at 0, the 21st message at 999 is refused
  // and one at 1000 opens a new window.
  if (!window || now - window->start >= rateClass.windowMs) {
    windows_.put(key, Window{now, 1});
    if (windows_.size() > kRateWindowEntries) housekeep(now);
    return true;
  }
  // A refusal changes neither count nor start, so continued sending does not prolong the wait.
  if (window->count >= rateClass.maxPerWindow) return false;
  ++window->count;
  return true;
}

// Stale windows go first; if the table is still too large, the oldest
// inserted entries make room.
void RateLimiter::housekeep(std::int64_t now) {
  std::vector<std::string> stale;
  for (const auto& [key, window] : windows_)
    if (now - window.start > kRateWindowStaleMs) stale.push_back(key);
  for (const auto& key : stale) windows_.erase(key);
  while (windows_.size() > kRateWindowEntries) windows_.erase(std::string(windows_.begin()->first));
}

}  // namespace tessaryn::client
