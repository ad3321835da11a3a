// A mutex-guarded FIFO plus at most one idle source on the main context that
// drains it; the source keeps the queue alive until it has run.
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
  (*static_cast<std::shared_ptr<MainContextQueue>*>(self))->runPending();
  return G_SOURCE_REMOVE;
}

void MainContextQueue::runPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    scheduled_ = false;
  }
  for (auto& fn : batch) {
    if (closed()) return;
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
