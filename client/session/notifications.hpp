// Notifications: the hooks through which the peer protocol asks for a desktop
// notification or the message sound. The shell (or the bridge, for headless
// engines) fills them and applies the preferences and the focus rule; an
// empty hook does nothing. Message notices come through the session's
// NotificationCoalescer: notifyMessage, then playMessageSound, at most once
// per conversation per window.
#pragma once

#include <functional>
#include <string>

namespace tessaryn::client {

struct Notifications {
  std::function<void(const std::string& title, const std::string& body)> notifyMessage;
  std::function<void(const std::string& displayName, const std::string& peerId)> notifyContactRequest;
  std::function<void(const std::string& displayName, const std::string& peerId)> notifyContactAccepted;
  std::function<void()> playMessageSound;
};

}  // namespace tessaryn::client
