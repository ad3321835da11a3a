// MainContextQueue: carries work from GStreamer's streaming and task threads
// onto the client layer's main context, strictly in the order it was posted.
// Closing it drops whatever has not run yet, so nothing reaches a link that
// is being torn down.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tessaryn::client {

class MainContextQueue : public std::enable_shared_from_this<MainContextQueue> {
 public:
  static std::shared_ptr<MainContextQueue> create(GMainContext* context = nullptr);

  // Any thread. Runs fn later on the main context unless the queue closes first.
  void post(std::function<void()> fn);
  // Main context only. Pending and later work is dropped.
  void close();
  bool closed() const;

 private:
  explicit MainContextQueue(GMainContext* context) : context_(context) {}
  // How long one turn of the idle source may run queued work.
  static constexpr gint64 kSliceUs = 5000;

  static gboolean drain(gpointer self);
  gboolean runPending();

  GMainContext* context_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace tessaryn::client
