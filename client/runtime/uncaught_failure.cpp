// The uncaught-failure boundary; see uncaught_failure.hpp.
#include "client/runtime/uncaught_failure.hpp"

#include "client/runtime/logger.hpp"
#include "core/app/panic.hpp"

namespace tessaryn::client {
namespace {

// A function-local static is built at first use, so a handler can be installed during static
// initialisation too.
UncaughtHandler& handler() {
  static UncaughtHandler installed;
  return installed;
}

}  // namespace

const char* crash_source_name(CrashSource source) {
  switch (source) {
    case CrashSource::WindowError:
      return "window-error";
    case CrashSource::UnhandledRejection:
      return "unhandled-rejection";
    case CrashSource::UiErrorBoundary:
      return "ui-error-boundary";
  }
  return "window-error";
}

// failure must not be null, since rethrowing a null exception_ptr is undefined. Rethrowing is how
// the stored exception's type is recovered.
FailureText describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    return {p.what(), location_text(p.where())};
  } catch (const std::exception& e) {
    return {e.what(), ""};
  } catch (...) {
    return {"unknown error", ""};
  }
}

void set_uncaught_handler(UncaughtHandler next) { handler() = std::move(next); }

void report_uncaught(std::exception_ptr failure, CrashSource source) noexcept {
  try {
    const FailureText text = describe_failure(failure);
    // Logged before the handler runs, so the message is already out if the handler throws.
    logger().app.error("uncaught error:", text.error);
    if (handler()) handler()(text, source);
  } catch (...) {
    // A report must never cause another failure.
  }
}

void run_guarded(const std::function<void()>& fn) noexcept {
  try {
    // An empty fn throws std::bad_function_call, which is reported like any other failure.
    fn();
  } catch (...) {
    report_uncaught(std::current_exception(), CrashSource::WindowError);
  }
}

}  // namespace tessaryn::client
