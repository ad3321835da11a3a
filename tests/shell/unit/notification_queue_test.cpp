// The bounded queue in front of the notification thread, with a show step
// the test holds: while the service stalls, the queue keeps only the newest
// notifications up to its bound and reports each burst of drops once.
#include "shell/notification_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tessaryn {
namespace {

using namespace std::chrono_literals;

// A show step that records and, while held, blocks the queue's thread.
class HeldService {
 public:
  void show(const DesktopNotification& n) {
    std::unique_lock lock(mutex_);
    shown_.push_back(n.body);
    changed_.notify_all();
    changed_.wait_for(lock, 60s, [this] { return !held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits (bounded) until `count` were shown; answers what was.
  std::vector<std::string> awaitShown(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return shown_.size() >= count; });
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  std::vector<std::string> shown_;
};

TEST(NotificationQueue, AStalledServiceKeepsTheNewestUpToTheBoundAndEachDropBurstIsReportedOnce) {
  HeldService service;
  NotificationQueue queue([&](const DesktopNotification& n) { service.show(n); });
  using Pushed = NotificationQueue::Pushed;
  EXPECT_EQ(queue.push({"t", "0"}), Pushed::Queued);
  ASSERT_EQ(service.awaitShown(1).size(), 1u) << "the thread holds the first one";

  constexpr std::size_t kPushed = 3 * NotificationQueue::kBound;
  std::vector<Pushed> results;
  for (std::size_t i = 1; i <= kPushed; ++i) results.push_back(queue.push({"t", std::to_string(i)}));
  for (std::size_t i = 0; i < NotificationQueue::kBound; ++i) EXPECT_EQ(results[i], Pushed::Queued) << i;
  EXPECT_EQ(results[NotificationQueue::kBound], Pushed::DroppedFirst);
  for (std::size_t i = NotificationQueue::kBound + 1; i < kPushed; ++i)
    EXPECT_EQ(results[i], Pushed::Dropped) << i;

  service.release();
  std::vector<std::string> expected{"0"};
  for (std::size_t i = kPushed - NotificationQueue::kBound + 1; i <= kPushed; ++i)
    expected.push_back(std::to_string(i));
  EXPECT_EQ(service.awaitShown(expected.size()), expected);

  // Drained: room again, so the next drops are a new burst.
  EXPECT_EQ(queue.push({"t", "after"}), Pushed::Queued);
  EXPECT_EQ(service.awaitShown(expected.size() + 1).back(), "after");
}

TEST(NotificationQueue, DestructionShowsWhatIsStillWaitingFirst) {
  HeldService service;
  {
    NotificationQueue queue([&](const DesktopNotification& n) { service.show(n); }, 4);
    queue.push({"t", "a"});
    ASSERT_EQ(service.awaitShown(1).size(), 1u);
    queue.push({"t", "b"});
    queue.push({"t", "c"});
    service.release();
  }
  EXPECT_EQ(service.awaitShown(3), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace tessaryn
