// The replay filter; see replay_filter.hpp.
#include "client/protocol/replay_filter.hpp"

#include <vector>

namespace tessaryn::client {

bool ReplayFilter::isRepeat(const std::string& key, std::int64_t now) {
  if (const std::int64_t* at = recorded_.find(key); at && now - *at < kReplayWindowMs) return true;
  recorded_.put(key, now);  // a known key keeps its place in insertion order
  if (recorded_.size() > kReplayKeys) housekeep(now);
  return false;
}

// Expired keys go first; if the table is still too large, the oldest
// inserted keys make room.
void ReplayFilter::housekeep(std::int64_t now) {
  std::vector<std::string> expired;
  for (const auto& [key, at] : recorded_)
    if (now - at > kReplayWindowMs) expired.push_back(key);
  for (const auto& key : expired) recorded_.erase(key);
  while (recorded_.size() > kReplayKeys) recorded_.erase(std::string(recorded_.begin()->first));
}

}  // namespace tessaryn::client
