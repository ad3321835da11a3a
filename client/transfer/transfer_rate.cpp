// A sliding window of (time, bytes) samples, spaced so it stays small.
#include "client/transfer/transfer_rate.hpp"

#include <algorithm>

namespace tessaryn::client {

// Measures speed as the bytes between the oldest and newest sample over the time between them;
// restart leaves one sample, so the rate is 0 until note adds another.
void TransferRate::restart(std::int64_t bytesDone, Clock::time_point now) {
  samples_.clear();
  samples_.push_back({now, bytesDone});
}

void TransferRate::note(std::int64_t bytesDone, Clock::time_point now) {
  if (samples_.size() < 2 || now - samples_.back().at >= kSpacing)
    samples_.push_back({now, bytesDone});
  else
    samples_.back().bytes = bytesDone;
  while (samples_.size() > 2 && now - samples_[1].at >= kWindow) samples_.pop_front();
}

double TransferRate::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const double seconds = std::chrono::duration<double>(samples_.back().at - samples_.front().at).count();
  if (seconds <= 0) return 0;
  return std::max(0.0, static_cast<double>(samples_.back().bytes - samples_.front().bytes) / seconds);
}

std::optional<double> TransferRate::secondsLeft(std::int64_t bytesDone, std::int64_t total) const {
  const double rate = bytesPerSecond();
  if (rate <= 0) return std::nullopt;
  return static_cast<double>(std::max<std::int64_t>(0, total - bytesDone)) / rate;
}

}  // namespace tessaryn::client
