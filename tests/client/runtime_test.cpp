// The event-loop runtime: tasks, spawning, command calls, sleeps, timers,
// lifetimes and the uncaught-failure boundary, on the real main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client/runtime/command_call.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/lifetime.hpp"
#include "client/runtime/loop_lag.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "client/runtime/uncaught_failure.hpp"
#include "core/app/panic.hpp"
#include "tests/client/in_process_core.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::run_task;

// Exercises the coroutine runtime on the real main loop: small coroutines are awaited through
// run_task() or started with spawn(), and the tests check when they run, on which thread, and
// where their values and exceptions end up. Work that has suspended goes on only while the test
// turns the loop, so a test can look at the state in between. Exceptions nobody catches go to one
// process-wide handler, which a recorder borrows for the length of a test. Tests that issue real
// commands create an in-process core first.
Task<int> answer(std::vector<std::string>& trace) {
  trace.push_back("answer runs");
  co_return 42;
}

Task<int> sum_after_sleep(int a, int b) {
  co_await sleep(5ms);
  co_return a + b;
}

Task<void> throws_after_sleep() {
  co_await sleep(1ms);
  throw std::runtime_error("boom inside");
}

// The failure of the inner task surfaces at the co_await, not where the task was made, so the try
// block has to enclose the await.
Task<std::string> catches(Task<void> inner) {
  try {
    co_await inner;
  } catch (const std::exception& e) {
    co_return std::string("caught ") + e.what();
  }
  co_return "nothing";
}

// The handler holds a bare this pointer, so the destructor removes it before the recorded failures
// go away.
struct UncaughtRecorder {
  UncaughtRecorder() {
    set_uncaught_handler([this](const FailureText& text, CrashSource source) {
      failures.push_back({text.error, crash_source_name(source)});
    });
  }
  ~UncaughtRecorder() { set_uncaught_handler({}); }
  std::vector<std::pair<std::string, std::string>> failures;
};

TEST(Task, IsLazyUntilAwaitedAndCarriesItsValue) {
  std::vector<std::string> trace;
  Task<int> task = answer(trace);
  // Making the task has not run its body; the first line appears only once it is awaited.
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(run_task(std::move(task)), 42);
  EXPECT_EQ(trace.size(), 1u);
  EXPECT_EQ(run_task(sum_after_sleep(2, 3)), 5);
}

TEST(Task, AnExceptionRethrowsInTheAwaitingCoroutine) {
  EXPECT_EQ(run_task(catches(throws_after_sleep())), "caught boom inside");
}

Task<void> record_steps(std::vector<int>& steps) {
  steps.push_back(1);
  co_await sleep(1ms);
  steps.push_back(2);
}

TEST(Spawn, RunsSynchronouslyToTheFirstSuspensionThenFinishesOnTheLoop) {
  std::vector<int> steps;
  spawn(record_steps(steps));
  // The first step ran inside spawn() itself. The second needs the loop, which has not turned yet.
  EXPECT_EQ(steps, std::vector<int>{1});
  EXPECT_EQ(running_tasks(), 1u);
  ASSERT_TRUE(drain(5s));
  EXPECT_EQ(steps, (std::vector<int>{1, 2}));
}

TEST(Spawn, AnEscapingExceptionIsReportedAsUnhandledRejectionAndTheLoopGoesOn) {
  UncaughtRecorder recorder;
  spawn(throws_after_sleep());
  ASSERT_TRUE(drain(5s));
  ASSERT_EQ(recorder.failures.size(), 1u);
  EXPECT_EQ(recorder.failures[0].first, "boom inside");
  EXPECT_EQ(recorder.failures[0].second, "unhandled-rejection");
}

TEST(Uncaught, APanicCarriesItsLocationAsStack) {
  FailureText text;
  try {
    panic("broken invariant");
  } catch (...) {
    text = describe_failure(std::current_exception());
  }
  EXPECT_EQ(text.error, "broken invariant");
  EXPECT_NE(text.stack.find("runtime_test.cpp:"), std::string::npos);
}

// run_task() wants a task, so this wraps the awaiter that call() returns. Name and arguments are
// taken by value and so live in the coroutine while it waits.
Task<Result<Json>> call_once(std::string name, Json args) {
  co_return co_await call(std::move(name), std::move(args));
}

TEST(Call, WithoutAnAttachedCoreFailsAtOnceNamingTheCommand) {
  ASSERT_FALSE(core_attached());
  // The awaiter is driven by hand, without a coroutine or a loop, to show that the error is there
  // before any suspension.
  CallAwaiter awaiter = call("db_get_groups");
  EXPECT_TRUE(awaiter.await_ready());  // no suspension: nothing reaches a worker
  auto result = awaiter.await_resume();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("shell not available"), std::string::npos);
  EXPECT_NE(result.error().find("db_get_groups"), std::string::npos);
}

TEST(Call, RunsTheNativeCommandOnAWorkerAndResumesOnTheMainThread) {
  test::InProcessCore core;
  const auto main_thread = std::this_thread::get_id();
  auto result = run_task(call_once("db_get_migration_version", Json::object()));
  EXPECT_EQ(std::this_thread::get_id(), main_thread);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->is_number_integer());

  auto unknown = run_task(call_once("no_such_command", Json::object()));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown command: no_such_command");

  // Arguments must be an object; an array is answered with an error and not with an exception.
  auto bad_args = run_task(call_once("db_get_migration_version", Json::array()));
  EXPECT_FALSE(bad_args.ok());
}

Task<void> call_in_order(std::string name, std::vector<int>& order, int mark) {
  auto result = co_await call(std::move(name));
  // Only successes leave a mark, so 50 entries also prove that no call failed.
  if (result.ok()) order.push_back(mark);
}

TEST(Call, DatabaseCommandsCompleteInCallOrder) {
  test::InProcessCore core;
  std::vector<int> order;
  // All 50 calls are started before the loop turns once, so they are waiting at the same time and
  // could overtake each other.
  for (int i = 0; i < 50; ++i) spawn(call_in_order("db_get_migration_version", order, i));
  ASSERT_TRUE(drain(10s));
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(Sleep, ResumesNoEarlierThanAskedAndLetsOtherWorkRun) {
  std::vector<int> steps;
  const auto start = std::chrono::steady_clock::now();
  spawn(record_steps(steps));
  Timer quick = Timer::after(0ms, [&] { steps.push_back(9); });
  ASSERT_TRUE(drain(5s));
  // 1 is written during spawn(), 9 comes from the timer without delay, and 2 follows after the 1
  // ms sleep.
  EXPECT_EQ(steps, (std::vector<int>{1, 9, 2}));
  EXPECT_GE(run_task(sum_after_sleep(1, 1)), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

TEST(Timer, FiresOnceUnlessCancelledOrDropped) {
  int fired = 0;
  Timer once = Timer::after(1ms, [&] { ++fired; });
  // The amounts differ so that the sum names the culprit: 101 would mean that the cancelled timer
  // fired too, 1001 the dropped one.
  Timer cancelled = Timer::after(1ms, [&] { fired += 100; });
  cancelled.cancel();
  {
    Timer dropped = Timer::after(1ms, [&] { fired += 1000; });
  }
  EXPECT_TRUE(once.pending());
  EXPECT_FALSE(cancelled.pending());
  run_until([&] { return fired > 0; }, 2s);
  run_for(20ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(once.pending());
}

TEST(Timer, RepeatsUntilCancelledFromItsOwnCallback) {
  int ticks = 0;
  Timer ticker;
  ticker = Timer::every(1ms, [&] {
    // Assigning an empty timer destroys the running one from inside its own callback. That has to
    // be possible, and no fourth tick may follow.
    if (++ticks == 3) ticker = Timer();
  });
  run_for(50ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(ticker.pending());
}

TEST(Timer, IdleRunsWhenTheLoopIsFreeAndAnEscapingExceptionIsAWindowError) {
  UncaughtRecorder recorder;
  bool ran = false;
  Timer idle = Timer::idle([&] {
    ran = true;
    throw std::runtime_error("idle bug");
  });
  run_until([&] { return ran; }, 2s);
  run_for(5ms);
  ASSERT_EQ(recorder.failures.size(), 1u);
  EXPECT_EQ(recorder.failures[0].first, "idle bug");
  // An exception from a timer callback is reported under another source than one from a spawned
  // coroutine, which is an unhandled rejection.
  EXPECT_EQ(recorder.failures[0].second, "window-error");
}

TEST(LoopLag, ALoopHeldByOneCallbackShowsAsOneLateTickAndResetForgetsIt) {
  LoopLag lag(10ms);
  run_for(50ms);
  // Blocks the loop for 120 ms. A tick due within the first 10 ms of that comes about 110 ms late,
  // hence the lower bound of 100 below.
  Timer hold = Timer::after(0ms, [] { std::this_thread::sleep_for(120ms); });
  run_for(100ms);
  const Json held = lag.report();
  EXPECT_GE(held["maxMs"].get<double>(), 100);
  EXPECT_GE(held["over50Ms"].get<int>(), 1);
  EXPECT_GE(held["p99Ms"].get<int>(), 1);
  EXPECT_GE(held["ticks"].get<int>(), 3);
  lag.reset();
  const Json fresh = lag.report();
  EXPECT_EQ(fresh["ticks"], 0);
  EXPECT_EQ(fresh["maxMs"], 0.0);
  EXPECT_EQ(fresh["over50Ms"], 0);
}

TEST(PostToMain, WorkPostedFromAnotherThreadRunsOnTheLoop) {
  const auto main_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread poster([&] { post_to_main([&] { ran_on = std::this_thread::get_id(); }); });
  // The main thread is blocked here and cannot turn the loop, so posting must not wait for the
  // work to run.
  poster.join();
  // A default thread ID belongs to no thread and serves as the sign that the work has not run yet.
  ASSERT_TRUE(run_until([&] { return ran_on != std::thread::id(); }, 2s));
  EXPECT_EQ(ran_on, main_thread);
}

struct Owner {
  Lifetime lifetime;
  int touched = 0;
};

Task<void> touch_after_call(Owner* owner, bool& saw_gone) {
  // The watch must be taken before the wait, while the owner surely exists. Afterwards it is the
  // only thing that may be asked before the raw pointer is used again.
  auto alive = owner->lifetime.watch();
  co_await call("db_get_migration_version");
  if (!alive) {
    saw_gone = true;
    co_return;
  }
  ++owner->touched;
}

TEST(Lifetime, ACoroutineSeesItsOwnerDestroyedWhileItWaited) {
  test::InProcessCore core;
  bool saw_gone = false;
  auto owner = std::make_unique<Owner>();
  spawn(touch_after_call(owner.get(), saw_gone));
  // The coroutine is suspended in its command call at this point. Without the check on waking it
  // would write to an owner that no longer exists.
  owner.reset();
  ASSERT_TRUE(drain(5s));
  EXPECT_TRUE(saw_gone);

  Owner kept;
  bool kept_gone = false;
  spawn(touch_after_call(&kept, kept_gone));
  ASSERT_TRUE(drain(5s));
  EXPECT_FALSE(kept_gone);
  EXPECT_EQ(kept.touched, 1);
}

}  // namespace
}  // namespace tessaryn::client
