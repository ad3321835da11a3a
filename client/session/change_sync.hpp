// ChangeSync: change sync between devices of one identity on the replicated
// change feed of the message table, and the start of every sync when a link
// opens. The requester names its site and the version it last took from the
// responder; the responder answers with every newer change, in parts the
// receiver takes. Received changes are checked (table, sizes, the change
// and byte budgets) before they are applied, and the version recorded
// afterwards is the highest whose changes all arrived, so the next request
// returns exactly what is missing. Peers of another identity are answered
// with history sync; without a local site the sync is history sync.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class Dispatcher;
struct HandlerContext;

inline constexpr std::size_t kMaxChangesPerResponse = 10000;
inline constexpr std::size_t kMaxChangeValUnits = 5000;
inline constexpr std::size_t kChangeBudget = 1048576;

// What survives the checks of a received change list, and the version to
// record once it is applied (nothing when no change was kept).
struct CheckedChanges {
  Json kept = Json::array();
  std::optional<std::int64_t> lastSeenVersion;
};
// Taking a change list: the per-change checks with their log lines, then
// the running byte budget. A budget cut keeps only whole versions and
// records the one before the first version it cut, so the next request
// brings exactly the rest.
CheckedChanges check_changes(const Json& changes, const std::string& peerId, std::int64_t previousVersion);

struct ChangeSyncTiming {
  std::chrono::milliseconds push{200};
  std::chrono::milliseconds firstRetry{1000};  // doubled once
};

class ChangeSync {
 public:
  explicit ChangeSync(HandlerContext& ctx, ChangeSyncTiming timing = {}) : ctx_(ctx), timing_(timing) {}

  // Change sync with a device of this identity (history sync otherwise, or
  // without a local site); waits for a closed link twice before giving up.
  Task<void> startSync(std::string peerId);
  // A new message: tell the identity's other device to pull, once per 200 ms.
  void pushToOwnDevices();

  Task<void> handleRequest(std::string peerId, Json message);
  Task<void> handleResponse(std::string peerId, Json message);
  // Fills the five sync slots (history sync included).
  void registerHandlers(Dispatcher& dispatcher);

 private:
  void sendChanges(const std::string& peerId, const Json& changes);

  HandlerContext& ctx_;
  ChangeSyncTiming timing_;
  Timer push_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
