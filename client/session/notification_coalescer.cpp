// Per-conversation windows of the message notices; see notification_coalescer.hpp.
#include "client/session/notification_coalescer.hpp"

#include <utility>

namespace tessaryn::client {

NotificationCoalescer::NotificationCoalescer(Sink sink, StartWindow startWindow)
    : sink_(std::move(sink)), startWindow_(std::move(startWindow)) {}

void NotificationCoalescer::offer(MessageNotice notice) {
  auto it = windows_.find(notice.conversation);
  if (it == windows_.end()) {
    // The window is opened before the sink runs, so a notice offered from within the sink is
    // already held back.
    open(notice.conversation);
    sink_(notice);
    return;
  }
  std::optional<MessageNotice>& kept = it->second.kept;
  // At equal times the message ID decides: a kept notice with ID "b" stays when "a" arrives.
  if (!kept || !kept->newerThan(notice)) kept = std::move(notice);
}

void NotificationCoalescer::open(const std::string& conversation) {
  Timer timer = startWindow_(kWindow, [this, conversation] { windowEnded(conversation); });
  windows_[conversation].timer = std::move(timer);
}

void NotificationCoalescer::windowEnded(const std::string& conversation) {
  auto it = windows_.find(conversation);
  if (it == windows_.end()) return;
  // Taken out first, because open replaces the timer whose callback is running and `conversation`
  // may go with it; afterwards only this local copy is used.
  std::optional<MessageNotice> kept = std::exchange(it->second.kept, std::nullopt);
  if (!kept) {
    windows_.erase(it);
    return;
  }
  open(conversation);
  sink_(*kept);
}

}  // namespace tessaryn::client
