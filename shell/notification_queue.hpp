// NotificationQueue: the desktop notifications waiting for the thread that
// hands them to the notification service. That service can stall (libnotify
// blocks on D-Bus), so the queue is bounded: when it is full the oldest
// waiting notification is dropped for the new one. The thread shows them in
// order; destruction waits until the ones still waiting have been shown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessaryn {

struct DesktopNotification {
  std::string title;
  std::string body;
};

class NotificationQueue {
 public:
  static constexpr std::size_t kBound = 64;
  using Show = std::function<void(const DesktopNotification&)>;
  // Whether a push made room by dropping, and whether that began a burst of
  // drops (the queue had room at the push before).
  enum class Pushed { Queued, DroppedFirst, Dropped };

  explicit NotificationQueue(Show show, std::size_t bound = kBound);
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  Pushed push(DesktopNotification notification);

 private:
  void run();

  Show show_;
  std::size_t bound_;
  std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<DesktopNotification> queue_;
  bool dropping_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace tessaryn
