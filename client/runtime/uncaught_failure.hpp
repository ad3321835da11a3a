// Where the client layer's bugs go: exceptions escaping a spawned coroutine
// or a main-loop callback are caught at that boundary and handed to one
// handler (the crash capture installs itself there). The loop goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tessaryn::client {

// Where a failure was caught, named as the crash reports name it.
enum class CrashSource { WindowError, UnhandledRejection, UiErrorBoundary };

const char* crash_source_name(CrashSource source);

// The message and the place (a panic's location, else empty) of a failure.
struct FailureText {
  std::string error;
  std::string stack;
};
FailureText describe_failure(std::exception_ptr failure);

using UncaughtHandler = std::function<void(const FailureText&, CrashSource)>;

// Replaces the handler; an empty one restores the default, which logs
// "uncaught error:" on the app channel.
void set_uncaught_handler(UncaughtHandler handler);

// Never throws, even when the handler does.
void report_uncaught(std::exception_ptr failure, CrashSource source) noexcept;

// Runs fn, reporting an escaping exception as a window error (callbacks of
// timers, idle sources and posted work).
void run_guarded(const std::function<void()>& fn) noexcept;

}  // namespace tessaryn::client
