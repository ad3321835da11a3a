// TransferRate: how fast a transfer moves, over its last few seconds, so
// the views can show a rate and the time left that follow the link rather
// than the whole history (a resumed transfer starts a new measurement).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tessaryn::client {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWindow{3000};
  static constexpr std::chrono::milliseconds kSpacing{100};  // between kept samples

  // Starts over at `bytesDone`.
  void restart(std::int64_t bytesDone, Clock::time_point now = Clock::now());
  void note(std::int64_t bytesDone, Clock::time_point now = Clock::now());
  // Bytes per second over the window; 0 until two samples lie apart.
  double bytesPerSecond() const;
  // Seconds until `total` at the current rate; none while the rate is 0.
  std::optional<double> secondsLeft(std::int64_t bytesDone, std::int64_t total) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::int64_t bytes;
  };
  std::deque<Sample> samples_;
};

}  // namespace tessaryn::client
