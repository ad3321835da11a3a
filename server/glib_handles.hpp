// Owning wrappers for the GLib resources the server holds: GObject
// references and main-loop sources (timers), released when they go out of scope.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>

namespace tessaryn::discovery {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes an extra reference, for objects GLib lends us.
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// A repeating or one-shot timer on the thread-default main context; removed
// when destroyed or restarted.
class Timer {
 public:
  Timer() = default;
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The callback returns true to keep a repeating timer running.
  void start(guint interval_ms, std::function<bool()> callback) {
    stop();
    callback_ = std::move(callback);
    id_ = g_timeout_add(interval_ms, &Timer::fire, this);
  }
  void stop() {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }
  bool running() const { return id_ != 0; }

 private:
  // The callback must not destroy its own Timer; it may stop or restart it.
  static gboolean fire(gpointer self_ptr) {
    auto* self = static_cast<Timer*>(self_ptr);
    const guint id = self->id_;
    auto callback = self->callback_;  // a restart inside replaces callback_
    const bool keep = callback();
    if (self->id_ != id) return G_SOURCE_REMOVE;  // stopped or restarted meanwhile
    if (!keep) self->id_ = 0;
    return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  guint id_ = 0;
  std::function<bool()> callback_;
};

}  // namespace tessaryn::discovery
