// A mutex-guarded FIFO plus at most one idle source on the main context that
// drains it; the source keeps the queue alive until it is removed.
#include "client/links/main_context_queue.hpp"

namespace tessaryn::client {

std::shared_ptr<MainContextQueue> MainContextQueue::create(GMainContext* context) {
  return std::shared_ptr<MainContextQueue>(new MainContextQueue(context));
}

void MainContextQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  items_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* keep = new std::shared_ptr<MainContextQueue>(shared_from_this());
  g_source_set_callback(source, &MainContextQueue::drain, keep,
                        [](gpointer p) { delete static_cast<std::shared_ptr<MainContextQueue>*>(p); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

gboolean MainContextQueue::drain(gpointer self) {
  return (*static_cast<std::shared_ptr<MainContextQueue>*>(self))->runPending();
}

// A peer that sends faster than its texts are handled leaves a backlog; taken
// in one go it would hold the loop for as long as the backlog lasts, so the
// source runs for a slice and stays, letting timers and the other peers in.
gboolean MainContextQueue::runPending() {
  const gint64 until = g_get_monotonic_time() + kSliceUs;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.empty()) {
        scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      if (g_get_monotonic_time() >= until) return G_SOURCE_CONTINUE;
      fn = std::move(items_.front());
      items_.pop_front();
    }
    fn();
  }
}

void MainContextQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(items_);
}

bool MainContextQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tessaryn::client
