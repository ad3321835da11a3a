// Wall-clock time as the client layer records it: milliseconds since the
// Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessaryn::client {

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tessaryn::client
