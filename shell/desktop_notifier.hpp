// DesktopNotifier: desktop notifications through libnotify for the session's
// notification hooks. Message notifications only while the user is not
// looking (the window has no focus, or, without a window, no page is
// visible); every kind only while "tessaryn:notifications" is not "false".
// Each shown notification is also handed to `announce` (the bridge event).
// The message sound plays under the same focus rule while "tessaryn:sounds"
// is not "false". (The session already lets at most one message notice per
// conversation through every few seconds.)
// libnotify reads title and body as markup: both are escaped on the way.
// Its calls block on D-Bus, so they run on a thread of their own, fed
// through a bounded queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/session/notifications.hpp"
#include "core/app/json.hpp"
#include "shell/message_sound.hpp"
#include "shell/notification_queue.hpp"

namespace tessaryn {

class DesktopNotifier {
 public:
  using Focused = std::function<bool()>;
  // {"kind", "title", "body"}, and "displayName", "peerId" for contact kinds.
  using Announce = std::function<void(Json data)>;

  // The message sound is prepared from `soundAsset` when the first session starts.
  DesktopNotifier(Focused focused, std::filesystem::path soundAsset);
  ~DesktopNotifier();  // waits for the notifications still queued
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Fills `hooks`; `announce` must outlive them.
  void fill(client::Notifications& hooks, Announce announce);

 private:
  void show(std::string title, std::string body);

  Focused focused_;
  std::filesystem::path soundAsset_;
  std::unique_ptr<MessageSound> sound_;
  std::unique_ptr<NotificationQueue> queue_;
};

// Whether the preference `key` leaves its feature on: anything but "false".
bool preference_enabled(const char* key);

}  // namespace tessaryn
