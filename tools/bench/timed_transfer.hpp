// One timed run of texts from side A to side B of a PeerPair, paced and
// held to the 4 MiB low-water mark as bulk senders are: the figure every
// link and file benchmark compares against.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/link_peer/peer_pair.hpp"

namespace tessaryn::bench {

// Seconds from the first send to the last arrival of `count` texts of
// `size` bytes; none when they did not all arrive intact.
inline std::optional<double> timed_transfer(tools::PeerPair& pair, int count, int size, int pause_every,
                                            int pause_ms) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
  pair.command(1, {{"cmd", "expect"}, {"count", count}, {"bytes", bytes}});
  pair.command(0, {{"cmd", "bulk"},
                   {"count", count},
                   {"size", size},
                   {"pauseEvery", pause_every},
                   {"pauseMs", pause_ms},
                   {"lowWater", true}});
  auto sent = pair.wait_done(0, "bulk", std::chrono::seconds(120));
  auto got = pair.wait_event(1, "received", std::chrono::seconds(120));
  if (!sent || !got || !(*got)["intact"].get<bool>()) return std::nullopt;
  return ((*got)["lastUs"].get<double>() - (*sent)["startUs"].get<double>()) / 1e6;
}

}  // namespace tessaryn::bench
