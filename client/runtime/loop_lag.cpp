// A GLib timeout is rescheduled from the moment it was dispatched, so the
// gap between two ticks minus the period is how long the loop was busy
// elsewhere when the tick fell due.
#include "client/runtime/loop_lag.hpp"

#include <glib.h>

#include <algorithm>

namespace tessaryn::client {

LoopLag::LoopLag(std::chrono::milliseconds period)
    : period_(period), lastUs_(g_get_monotonic_time()), timer_(Timer::every(period, [this] { tick(); })) {}

void LoopLag::tick() {
  const std::int64_t now = g_get_monotonic_time();
  const double lateMs =
      std::max<double>(0, static_cast<double>(now - lastUs_) / 1000.0 - static_cast<double>(period_.count()));
  lastUs_ = now;
  ++ticks_;
  maxMs_ = std::max(maxMs_, lateMs);
  ++buckets_[std::min(static_cast<std::size_t>(lateMs), kBuckets - 1)];
}

void LoopLag::reset() {
  ticks_ = 0;
  maxMs_ = 0;
  buckets_.fill(0);
}

Json LoopLag::report() const {
  std::uint64_t over50 = 0;
  for (std::size_t ms = 50; ms < kBuckets; ++ms) over50 += buckets_[ms];
  // The upper edge of the bucket that holds the 99th percentile.
  std::size_t p99 = 0;
  for (std::uint64_t seen = 0; p99 < kBuckets; ++p99) {
    seen += buckets_[p99];
    if (ticks_ > 0 && seen * 100 >= ticks_ * 99) break;
  }
  return {{"periodMs", period_.count()},
          {"ticks", ticks_},
          {"maxMs", maxMs_},
          {"p99Ms", ticks_ ? std::min(p99 + 1, kBuckets) : 0},
          {"over50Ms", over50}};
}

}  // namespace tessaryn::client
