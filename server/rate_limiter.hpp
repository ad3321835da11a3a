// A token bucket per connection: a sustained rate of messages with some
// burst on top, so negotiation bursts pass and floods do not.
#pragma once

#include <glib.h>

#include <algorithm>

namespace tessaryn::discovery {

class RateLimiter {
 public:
  RateLimiter(double per_second, double burst) : rate_(per_second), burst_(burst), tokens_(burst) {}

  // Takes one token; false when the bucket is empty.
  bool take() {
    const gint64 now = g_get_monotonic_time();
    tokens_ = std::min(burst_, tokens_ + rate_ * static_cast<double>(now - last_us_) / 1e6);
    last_us_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double rate_;
  double burst_;
  double tokens_;
  gint64 last_us_ = g_get_monotonic_time();
};

}  // namespace tessaryn::discovery
