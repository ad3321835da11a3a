// LoopLag: how late the main loop runs a repeating timer, as a measure of how
// long anything on the loop held it. Each tick records its lateness (the time
// since the previous tick beyond the period) in 1 ms buckets, so the report
// gives the worst case and the 99th percentile without keeping every sample.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "client/runtime/timer.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

inline constexpr std::chrono::milliseconds kLoopLagPeriod{10};

class LoopLag {
 public:
  // Starts ticking on the main context at once.
  explicit LoopLag(std::chrono::milliseconds period = kLoopLagPeriod);
  LoopLag(const LoopLag&) = delete;
  LoopLag& operator=(const LoopLag&) = delete;

  // Forgets what was recorded; the ticks go on.
  void reset();
  // {"periodMs", "ticks", "maxMs", "p99Ms", "over50Ms"} since the start or the last reset.
  Json report() const;

 private:
  static constexpr std::size_t kBuckets = 1001;  // 0..999 ms, then 1 s and more

  void tick();

  std::chrono::milliseconds period_;
  std::int64_t lastUs_ = 0;
  std::uint64_t ticks_ = 0;
  double maxMs_ = 0;
  std::array<std::uint64_t, kBuckets> buckets_{};
  Timer timer_;
};

}  // namespace tessaryn::client
