// The bounded queue and its thread; see notification_queue.hpp.
#include "shell/notification_queue.hpp"

#include <utility>

namespace tessaryn {

// Passes notifications from push() to one worker thread, so a slow show_ does not hold up the
// caller. Both sides share the queue and the stop flag under the mutex, which is released while
// show_ runs. The destructor sets the flag, wakes the thread and joins it.
NotificationQueue::NotificationQueue(Show show, std::size_t bound)
    : show_(std::move(show)), bound_(bound), thread_([this] { run(); }) {}

NotificationQueue::~NotificationQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waiting_.notify_one();
  thread_.join();
}

NotificationQueue::Pushed NotificationQueue::push(DesktopNotification notification) {
  Pushed pushed = Pushed::Queued;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= bound_) {
      queue_.pop_front();
      // With a bound of 2, a third and fourth push without a show between them return
      // DroppedFirst, then Dropped.
      pushed = dropping_ ? Pushed::Dropped : Pushed::DroppedFirst;
      dropping_ = true;
    } else {
      dropping_ = false;
    }
    queue_.push_back(std::move(notification));
  }
  waiting_.notify_one();
  return pushed;
}

void NotificationQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    waiting_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything shown
    DesktopNotification next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    show_(next);
    lock.lock();
  }
}

}  // namespace tessaryn
