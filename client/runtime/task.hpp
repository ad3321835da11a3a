// Task<T>: the coroutine type of the client layer. Every asynchronous step of
// the client (a native command, a pause, a peer's answer) is a co_await inside
// a Task, and all of them resume on the one GLib main context.
//
// Rules:
// - Tasks are lazy: calling a coroutine function only creates the frame; it
//   runs when it is awaited (`co_await task`) or handed to `spawn`.
// - `spawn(task)` starts a task at once, on the calling (main) thread, and
//   lets it run to its end on its own (fire-and-forget handlers, persistence
//   that nobody waits for). It runs synchronously up to its first suspension.
// - An exception escaping an awaited task rethrows in the awaiting coroutine;
//   one escaping a spawned task goes to the client crash capture as an
//   unhandled asynchronous failure (see uncaught_failure.hpp). Exceptions
//   mean bugs: expected failures travel as Result values.
// - A suspended coroutine is never destroyed from outside. A coroutine that
//   uses an object (`this`) across a co_await must check, after resuming,
//   that the object still lives (see lifetime.hpp).
// - Build JSON arguments in a variable before the co_await: GCC 12 cannot
//   compile a braced JSON literal holding string literals inside a co_await
//   expression ("array used as initializer").
// - Coroutine lambdas must not capture: the lambda object dies before the
//   frame does. Pass what they need as parameters instead.
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

namespace tessaryn::client {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      auto next = self.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  void unhandled_exception() noexcept { error = std::current_exception(); }

  void rethrowIfFailed() const {
    if (error) std::rethrow_exception(error);
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    rethrowIfFailed();
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() const { rethrowIfFailed(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Starts the task (symmetric transfer) and resumes the awaiter when it ends.
  auto operator co_await() noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return handle.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle.promise().continuation = awaiting;
        return handle;
      }
      T await_resume() { return handle.promise().take(); }
    };
    return Awaiter{handle_};
  }

 private:
  friend struct detail::Promise<T>;
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(Task<T>::Handle::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(Task<void>::Handle::from_promise(*this));
}

}  // namespace detail

// Starts the task now and lets it finish on its own; an exception escaping it
// is reported to the crash capture.
void spawn(Task<void> task);

// Spawned tasks that have not finished yet (tests and shutdown wait on it).
std::size_t running_tasks();

}  // namespace tessaryn::client
