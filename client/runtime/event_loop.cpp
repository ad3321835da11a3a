// Posting to and iterating the main context; see event_loop.hpp.
#include "client/runtime/event_loop.hpp"

#include "client/runtime/task.hpp"
#include "client/runtime/uncaught_failure.hpp"

namespace tessaryn::client {
namespace {

gboolean run_posted(gpointer data) {
  // GLib calls this from C code, through which no exception may unwind, hence the guard.
  run_guarded(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not it was dispatched, so the function
// is freed exactly once.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean mark_expired(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

constexpr guint kRecheckMs = 10;

gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

GMainContext* main_context() { return g_main_context_default(); }

void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where a steady flow of timers and other events could
  // hold posted work back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  g_source_attach(source, main_context());
  // The context keeps its own reference after the attach, so this drops only the creator's.
  g_source_unref(source);
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  GSource* deadline = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(deadline, mark_expired, &expired, nullptr);
  g_source_attach(deadline, main_context());
  // Wakes the blocking iteration now and then to look at done() again.
  GSource* tick = g_timeout_source_new(kRecheckMs);
  g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
  g_source_attach(tick, main_context());
  while (!done() && !expired) g_main_context_iteration(main_context(), TRUE);
  // Both sources must go before the return: mark_expired writes to a local of this frame, and a
  // tick left behind would wake the loop forever.
  for (GSource* source : {deadline, tick}) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // Asked afresh, since the condition may have come true in the same turn in which the deadline
  // passed.
  return done();
}

void run_for(std::chrono::milliseconds duration) {
  run_until([] { return false; }, duration);
}

bool drain(std::chrono::milliseconds limit) {
  return run_until([] { return running_tasks() == 0; }, limit);
}

}  // namespace tessaryn::client
