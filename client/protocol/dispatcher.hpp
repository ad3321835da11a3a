// Dispatcher: the one entry of every text a peer sends on a link. It bounds
// the text's size, parses it with a nesting cap, checks the envelope, applies
// the per-peer rate windows and the replay filter, validates the fields of
// each catalogued kind (logging its rejection text and counting
// "webrtc.rejected"), refuses what the sender may not send (sender_rules.hpp;
// counted as "webrtc.refused.<standing>"), and hands each valid message to
// the handler slot of its kind. Nothing a peer sends makes it throw.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "client/protocol/peer_standing.hpp"
#include "client/protocol/rate_limiter.hpp"
#include "client/protocol/replay_filter.hpp"
#include "client/runtime/clock.hpp"
#include "client/runtime/lifetime.hpp"
#include "client/runtime/task.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

struct HandlerContext;
class MetricsStore;

// Texts above either bound are refused before parsing.
inline constexpr std::size_t kMaxPeerMessageUnits = 524288;  // UTF-16 code units
inline constexpr std::size_t kMaxPeerMessageBytes = 524288;  // UTF-8 bytes

// A handler gets the message already validated (and, for kinds with replay
// keys, already past the replay filter: a "message-deleted" lists only the IDs
// that are not repeats). The dispatcher keeps the handler object and the
// message alive until the handler's task ends.
using PeerMessageHandler =
    std::function<Task<void>(HandlerContext& ctx, const std::string& peerId, const Json& message)>;

// A handler as a plain function, for the units' tables of slots.
using PeerMessageFunction = Task<void> (*)(HandlerContext& ctx, std::string peerId, Json message);

class Dispatcher {
 public:
  using Clock = std::function<std::int64_t()>;  // ms since the epoch

  explicit Dispatcher(MetricsStore& metrics, Clock clock = now_ms);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Fills the slot of a catalogued kind; a valid message of a kind whose slot
  // is empty is dropped with a debug line. Voice kinds go to
  // ctx.onCallSignal and have no slot.
  void setHandler(const std::string& kind, PeerMessageHandler handler);
  // Fills several slots at once.
  void setHandlers(std::initializer_list<std::pair<const char*, PeerMessageFunction>> handlers);

  // Handles one text to its end: for the kinds whose handlers must finish
  // before the next step (key exchange, contact requests, change sync, file
  // transfer steps, group invites) it waits for the handler; the others run
  // until their first wait and go on alone. Never throws outward: a handler's
  // escaping exception is counted and logged as "invalid message from".
  Task<void> dispatch(HandlerContext& ctx, std::string peerId, std::string text);

  // True when a message of the rate class from that peer may pass now (and
  // counts it); an empty class always passes.
  bool rateAllowed(const std::string& peerId, const std::string& rateClass);

  // True when the key was recorded less than five minutes ago; otherwise
  // records it and answers false.
  bool isRepeat(const std::string& key);

 private:
  void reject(const std::string& text, const std::string& peerId);
  // A valid message its sender may not send us: counted by the sender's standing, never handled.
  void refuse(HandlerContext& ctx, PeerStanding standing, const std::string& peerId,
              const std::string& kindName);
  void rejectFailure(const std::string& peerId, std::exception_ptr failure);
  // A handler of a kind the dispatcher does not wait for, run to its end alone.
  Task<void> runUnawaited(PeerMessageHandler handler, HandlerContext& ctx, std::string peerId, Json message,
                          Watch alive);

  MetricsStore& metrics_;
  Clock clock_;
  RateLimiter rateLimiter_;
  ReplayFilter replayFilter_;
  std::map<std::string, PeerMessageHandler, std::less<>> handlers_;
  Lifetime lifetime_;  // handlers may outlive the dispatcher
};

}  // namespace tessaryn::client
