// The command call: a worker runs the command, the result hops back to the
// main context and resumes the caller there.
#include "client/runtime/command_call.hpp"

#include "client/runtime/event_loop.hpp"
#include "client/runtime/worker_pool.hpp"

namespace tessaryn::client {
namespace {

// Lets coroutines on the main context run core commands on workers. The awaiters read the attached
// pointers on suspension, run the work under the command's name, then post back to the main
// context, which stores the outcome and resumes the caller.
struct Attached {
  const CommandRegistry* registry = nullptr;
  Core* core = nullptr;
};

Attached attached;

}  // namespace

void attach_core(const CommandRegistry& registry, Core& core) { attached = {&registry, &core}; }

void detach_core() { attached = {}; }

bool core_attached() { return attached.core != nullptr; }

CallAwaiter::CallAwaiter(std::string name, Json args) : name_(std::move(name)), args_(std::move(args)) {}

bool CallAwaiter::await_ready() {
  if (core_attached()) return false;
  result_.emplace(fail("shell not available: cannot call " + name_));
  return true;
}

void CallAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  // Copied before the hop, so the worker never reads the shared `attached`, which detach_core may
  // reset meanwhile.
  const Attached target = attached;
  run_on_worker(name_, [this, target, awaiting] {
    auto result = target.registry->call(*target.core, name_, args_);
    post_to_main([this, awaiting, result = std::move(result)]() mutable {
      // The result must be stored first: resume runs await_resume at once, and the awaiter may be
      // gone when it returns.
      result_.emplace(std::move(result));
      awaiting.resume();
    });
  });
}

Result<Json> CallAwaiter::await_resume() { return std::move(*result_); }

CoreWorkAwaiter::CoreWorkAwaiter(std::string name, std::function<void(Core&)> work)
    : name_(std::move(name)), work_(std::move(work)) {}

// Without a core the coroutine goes straight on and ran_ stays false, which run_in_core turns into
// the error.
bool CoreWorkAwaiter::await_ready() { return !core_attached(); }

void CoreWorkAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  Core* core = attached.core;
  run_on_worker(name_, [this, core, awaiting] {
    work_(*core);
    post_to_main([this, awaiting] {
      ran_ = true;
      awaiting.resume();
    });
  });
}

Task<Result<std::string>> call_text(std::string name, Json args) {
  const CommandRegistry* registry = attached.registry;
  // Capturing by reference holds because this frame stays suspended until the work is done.
  co_return co_await run_in_core<std::string>(
      name, [&](Core& core) { return registry->callText(core, name, args); });
}

Task<Result<Json>> call_for_list(std::string name, Json args) {
  auto answer = co_await call(std::move(name), std::move(args));
  // A failed call skips this test and keeps its own error.
  if (answer && !answer->is_array()) co_return fail("not a list");
  co_return answer;
}

}  // namespace tessaryn::client
