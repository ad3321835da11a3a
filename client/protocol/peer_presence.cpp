// The peer presence map and the "presence" handler.
#include "client/protocol/peer_presence.hpp"

#include <algorithm>
#include <utility>

#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/protocol/presence_status.hpp"

namespace tessaryn::client {

// Keeps the last status and bot mark reported by peers and notifies observers when either changes.
// The handler takes the fields out of a "presence" message and passes them to setStatus, which
// returns on an unknown status before it touches the bot mark. A first report of isBot = false
// counts as no change, because a new map entry starts as false. A status and a mark that change
// together cause one notification.
void PeerPresence::setStatus(const std::string& peerId, const std::string& status,
                             std::optional<bool> isBot) {
  if (status != kStatusOnline && status != kStatusAway) return;
  const bool botChanged = isBot && std::exchange(bots_[peerId], *isBot) != *isBot;
  const std::string* stored = statuses_.find(peerId);
  if (stored && *stored == status) {
    if (botChanged) observable.notify();
    return;
  }
  statuses_.put(peerId, status);  // the bound drops the peer stored first
  observable.notify();
}

// The bot mark is kept, so botPeerIds still lists a bot whose status was cleared.
void PeerPresence::clearStatus(const std::string& peerId) {
  if (statuses_.erase(peerId)) observable.notify();
}

std::optional<std::string> PeerPresence::statusOf(const std::string& peerId) const {
  const std::string* stored = statuses_.find(peerId);
  return stored ? std::optional<std::string>(*stored) : std::nullopt;
}

std::string PeerPresence::shownStatus(const std::string& peerId, bool linked) const {
  if (!linked) return "offline";
  return statusOf(peerId).value_or(kStatusOnline);
}

bool PeerPresence::isBot(const std::string& peerId) const {
  auto it = bots_.find(peerId);
  return it != bots_.end() && it->second;
}

std::vector<std::string> PeerPresence::botPeerIds() const {
  std::vector<std::string> out;
  for (const auto& [peerId, bot] : bots_)
    if (bot) out.push_back(peerId);
  // The map has no defined order; sorting gives the same list for the same peers.
  std::sort(out.begin(), out.end());
  return out;
}

Task<void> handle_presence(HandlerContext& ctx, std::string peerId, Json message) {
  const Json& status = message["status"];
  if (!status.is_string()) co_return;
  std::optional<bool> isBot;
  // Without the field the optional stays empty, and setStatus leaves the earlier mark alone.
  if (auto bot = message.find("isBot"); bot != message.end()) isBot = bot->is_boolean() && bot->get<bool>();
  ctx.presence.setStatus(peerId, status.get<std::string>(), isBot);
  co_return;
}

void register_presence_handler(Dispatcher& dispatcher) {
  dispatcher.setHandler("presence", [](HandlerContext& ctx, const std::string& peerId, const Json& message) {
    // The coroutine takes its arguments by value, so its frame owns copies.
    return handle_presence(ctx, peerId, message);
  });
}

}  // namespace tessaryn::client
