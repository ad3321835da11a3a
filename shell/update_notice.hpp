// UpdateNotice: what the main window announces about updates, for as long as
// a session (and so the main layout) runs: checking starts with the session
// (a check at once, then one every five minutes) and stops with it. An
// offered release sets the noticed version; the same version offered again
// keeps its dismissal, a different one clears it. A failed check logs
// "update check failed" and changes nothing. Every check, also one asked for
// over the bridge ("updater.check"), feeds the notice; the bridge's `update`
// event follows the observable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "shell/bridge_calls.hpp"
#include "shell/updater.hpp"

namespace tessaryn {

class UpdateNotice {
 public:
  static constexpr std::chrono::milliseconds kCheckInterval{300000};

  // Registers "updater.check", "update.notice" and "update.dismiss"; `calls` must not outlive this.
  void addTo(BridgeCalls& calls);

  // A second start does nothing; stopping also forgets the notice.
  void startChecking();
  void stopChecking();

  client::Task<Result<std::optional<Update>>> check();
  void dismiss();

  // {"version": text or null, "dismissed", "update": {"version", "notes", "pubDate"} or null}.
  Json current() const;

  client::Observable observable;

 private:
  std::optional<std::string> version_;
  bool dismissed_ = false;
  std::optional<Update> held_;
  std::uint64_t layout_ = 0;  // counts the stops
  client::Timer timer_;
  client::Lifetime lifetime_;
};

}  // namespace tessaryn
