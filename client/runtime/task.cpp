// Detached running of tasks: a self-destroying frame that owns the task,
// awaits it and hands an escaping exception to the crash capture.
#include "client/runtime/task.hpp"

#include "client/runtime/uncaught_failure.hpp"

namespace tessaryn::client {
namespace {

std::size_t live_detached = 0;

struct Detached {
  struct promise_type {
    promise_type() noexcept { ++live_detached; }
    ~promise_type() { --live_detached; }
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // run_detached catches everything itself.
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

Detached run_detached(Task<void> task) {
  try {
    co_await task;
  } catch (...) {
    report_uncaught(std::current_exception(), CrashSource::UnhandledRejection);
  }
}

}  // namespace

void spawn(Task<void> task) { run_detached(std::move(task)); }

std::size_t running_tasks() { return live_detached; }

}  // namespace tessaryn::client
