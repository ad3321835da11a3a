// HostilePeer: a tessaryn-link-peer with an Ed25519 identity of its own on a
// test network's discovery server, made an accepted contact of a victim
// engine and linked to it, which floods the victim with the hostile mix
// (tools/link_peer/hostile_mix.hpp) on request. The process is stopped by
// PID when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app/json.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {

class HostilePeer {
 public:
  // Starts the peer, has the victim accept its contact request and waits for
  // their link; check linked().
  explicit HostilePeer(const std::string& discoveryUrl, EngineProcess& victim);
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  bool linked() const { return linked_; }
  const std::string& peerId() const { return peerId_; }

  void startFlood(std::uint32_t rate, std::chrono::milliseconds duration, std::uint64_t seed);
  // The flood's next "progress" or "done" event, waiting at most `wait`.
  std::optional<Json> floodEvent(std::chrono::milliseconds wait);
  std::string stderrText() const { return child_.stderrText(); }

 private:
  // The next event `match` accepts, or the next named `ev`; the lines before it are dropped.
  std::optional<Json> next(const std::function<bool(const Json&)>& match, std::chrono::milliseconds wait);
  std::optional<Json> event(const std::string& ev, std::chrono::milliseconds wait);
  bool befriend(EngineProcess& victim);

  ChildProcess child_;
  std::string peerId_;
  std::string victimId_;
  bool linked_ = false;
};

}  // namespace tessaryn::test
