// BridgeEvents: the running session's changes as event messages,
// {"event": NAME, "data": …}, pushed to every bridge client. Changes made in
// one turn of the loop become one event per name, so a burst of messages
// costs the clients one re-read, not one per message. The names and their
// data are listed in shell/BRIDGE.md. File transfer changes with every chunk,
// so its event comes at most every kFilesInterval. The update notice outlives
// sessions, so its `update` event is followed from construction on.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/runtime/timer.hpp"
#include "client/session/session.hpp"
#include "core/app/json.hpp"
#include "shell/desktop_notifier.hpp"
#include "shell/update_notice.hpp"

namespace tessaryn {

class BridgeEvents {
 public:
  static constexpr std::chrono::milliseconds kFilesInterval{250};
  using Broadcast = std::function<void(const std::string& text)>;

  // The session's notifications go through `notifier`.
  BridgeEvents(Broadcast broadcast, DesktopNotifier& notifier, UpdateNotice& updates);
  ~BridgeEvents();
  BridgeEvents(const BridgeEvents&) = delete;
  BridgeEvents& operator=(const BridgeEvents&) = delete;

  // Follows `session` from now on; null when it ends.
  void attach(client::Session* session);

 private:
  void emit(const std::string& name, Json data);
  void messagesChanged();
  void contactsChanged();
  void schedule();
  void flush();
  void flushFiles();

  Broadcast broadcast_;
  DesktopNotifier& notifier_;
  std::function<void()> unsubscribeUpdates_;
  client::Session* session_ = nullptr;
  std::vector<std::function<void()>> unsubscribes_;
  client::Timer flush_;
  client::Timer filesFlush_;

  // What changed since the last flush.
  bool state_ = false;
  bool contacts_ = false;
  bool groups_ = false;
  bool unread_ = false;
  bool reactions_ = false;
  bool allConversations_ = false;
  std::set<std::string> conversations_;  // message-store conversation keys
  // What was last announced, to tell when these fields moved.
  Json typing_;
  Json keyWarnings_;
  std::set<std::string> requestsSeen_;
};

}  // namespace tessaryn
