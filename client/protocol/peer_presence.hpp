// PeerPresence: the last "online"/"away" each linked peer reported and
// whether it announced itself as a bot, with the handler of "presence". The
// status shown for a peer is "offline" without a link, otherwise what it
// reported, "online" when it reported nothing.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/stores/insertion_ordered.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class Dispatcher;
struct HandlerContext;

inline constexpr std::size_t kMaxPeerStatuses = 500;

class PeerPresence {
 public:
  // A status other than "online" or "away" is ignored. Only isBot = true
  // marks a bot; any other value present clears the mark.
  void setStatus(const std::string& peerId, const std::string& status,
                 std::optional<bool> isBot = std::nullopt);
  void clearStatus(const std::string& peerId);
  std::optional<std::string> statusOf(const std::string& peerId) const;
  std::string shownStatus(const std::string& peerId, bool linked) const;
  bool isBot(const std::string& peerId) const;
  // The peers whose last word was that they are bots, sorted.
  std::vector<std::string> botPeerIds() const;

  Observable observable;

 private:
  InsertionOrdered<std::string> statuses_{kMaxPeerStatuses};
  std::unordered_map<std::string, bool> bots_;
};

// "presence" (rate-limited and checked by the dispatcher) into ctx.presence.
Task<void> handle_presence(HandlerContext& ctx, std::string peerId, Json message);
// Puts the handler in its dispatcher slot.
void register_presence_handler(Dispatcher& dispatcher);

}  // namespace tessaryn::client
