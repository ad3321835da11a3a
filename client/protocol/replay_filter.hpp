// ReplayFilter: remembers keys of messages that must take effect once (a
// reaction, an edit, a deletion) for five minutes, so a peer replaying them
// changes nothing. Bounded by housekeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/stores/insertion_ordered.hpp"

namespace tessaryn::client {

inline constexpr std::int64_t kReplayWindowMs = 300000;
inline constexpr std::size_t kReplayKeys = 10000;

class ReplayFilter {
 public:
  // True when the key was recorded less than kReplayWindowMs before `now`;
  // otherwise records `now` for it and answers false.
  bool isRepeat(const std::string& key, std::int64_t now);

  std::size_t size() const { return recorded_.size(); }

 private:
  void housekeep(std::int64_t now);

  InsertionOrdered<std::int64_t> recorded_;  // key → time last recorded
};

}  // namespace tessaryn::client
