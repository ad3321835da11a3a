// Timers on the main context: a one-shot or repeating callback, an idle
// callback, and `co_await sleep(ms)`. A Timer owns its GLib source: dropping
// or cancelling it guarantees the callback will not run afterwards, even when
// done from inside that same callback.
#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <functional>

namespace tessaryn::client {

class Timer {
 public:
  Timer() = default;
  // Runs fn once after delay.
  static Timer after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Runs fn every period until cancelled.
  static Timer every(std::chrono::milliseconds period, std::function<void()> fn);
  // Runs fn once when the loop has nothing more urgent to do.
  static Timer idle(std::function<void()> fn);

  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  void cancel();
  // True until a one-shot timer has fired or any timer was cancelled.
  bool pending() const;

 private:
  explicit Timer(GSource* source) : source_(source) {}
  GSource* source_ = nullptr;
};

// Awaitable pause of the current coroutine; other work runs meanwhile.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(std::chrono::milliseconds delay) : delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting);
  void await_resume() const noexcept {}

 private:
  std::chrono::milliseconds delay_;
};

inline SleepAwaiter sleep(std::chrono::milliseconds delay) { return SleepAwaiter(delay); }

}  // namespace tessaryn::client
