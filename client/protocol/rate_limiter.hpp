// RateLimiter: fixed windows per sending peer and rate class, for the few
// kinds a peer could otherwise flood. The table of classes is here, in one
// place; the window table is bounded by housekeeping so that many peers
// cannot grow it without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/stores/insertion_ordered.hpp"

namespace tessaryn::client {

struct RateClass {
  std::string_view name;
  int maxPerWindow;
  std::int64_t windowMs;
};

// The class of that name, or null.
const RateClass* find_rate_class(std::string_view name);

inline constexpr std::size_t kRateWindowEntries = 500;
inline constexpr std::int64_t kRateWindowStaleMs = 60000;

class RateLimiter {
 public:
  // True when the message may pass at `now` (and counts it in its window).
  bool allow(const std::string& peerId, const RateClass& rateClass, std::int64_t now);

  std::size_t size() const { return windows_.size(); }

 private:
  struct Window {
    std::int64_t start = 0;
    int count = 0;
  };
  void housekeep(std::int64_t now);

  InsertionOrdered<Window> windows_;  // "{peer ID}:{rate class}"
};

}  // namespace tessaryn::client
