// GLib timeout and idle sources behind RAII handles; see timer.hpp.
#include "client/runtime/timer.hpp"

#include <utility>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/uncaught_failure.hpp"

namespace tessaryn::client {
namespace {

struct Callback {
  std::function<void()> fn;
  bool repeat;
};

gboolean fire(gpointer data) {
  // GLib keeps the callback data alive until this dispatch returns, even if
  // fn destroys the Timer that owns the source.
  auto* callback = static_cast<Callback*>(data);
  const bool repeat = callback->repeat;
  // run_guarded stops exceptions here; they must not unwind through GLib's C frames.
  run_guarded(callback->fn);
  return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<Callback*>(data); }

// The context takes its own reference on attaching; the one from creation passes to the Timer.
// GLib calls drop to free the Callback once it lets go of it.
GSource* attach(GSource* source, std::function<void()> fn, bool repeat) {
  g_source_set_callback(source, fire, new Callback{std::move(fn), repeat}, drop);
  g_source_attach(source, main_context());
  return source;
}

guint to_interval(std::chrono::milliseconds delay) {
  // A negative count would become a huge unsigned interval, so −5 ms becomes 0.
  return delay.count() <= 0 ? 0 : static_cast<guint>(delay.count());
}

gboolean resume(gpointer data) {
  std::coroutine_handle<>::from_address(data).resume();
  return G_SOURCE_REMOVE;
}

}  // namespace

Timer Timer::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return Timer(attach(g_timeout_source_new(to_interval(delay)), std::move(fn), false));
}

Timer Timer::every(std::chrono::milliseconds period, std::function<void()> fn) {
  return Timer(attach(g_timeout_source_new(to_interval(period)), std::move(fn), true));
}

Timer Timer::idle(std::function<void()> fn) {
  return Timer(attach(g_idle_source_new(), std::move(fn), false));
}

Timer::Timer(Timer&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
  if (!source_) return;
  // The handle is cleared first, so a repeated or nested cancel finds null and returns.
  GSource* source = std::exchange(source_, nullptr);
  // Destroying detaches the source from the context; unref alone would leave it attached and able
  // to fire.
  g_source_destroy(source);
  g_source_unref(source);
}

// A fired one-shot keeps its non-null handle, hence the destroyed check. GLib destroys it only
// after fire returns, so this is still true inside the callback unless the handle was cleared.
bool Timer::pending() const { return source_ && !g_source_is_destroyed(source_); }

void SleepAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  GSource* source = g_timeout_source_new(to_interval(delay_));
  g_source_set_callback(source, resume, awaiting.address(), nullptr);
  g_source_attach(source, main_context());
  // The context's reference alone keeps the source until it fires. No handle remains to cancel it,
  // so the awaiting frame must survive until then.
  g_source_unref(source);
}

}  // namespace tessaryn::client
