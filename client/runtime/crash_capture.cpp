// Crash report records, their storage commands and the install step; see
// crash_capture.hpp.
#include "client/runtime/crash_capture.hpp"

#include <sodium.h>
#include <sys/utsname.h>

#include <cstdio>

#include "client/runtime/clock.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "core/app/crash_hook.hpp"
#include "core/app/utf16.hpp"

namespace tessaryn::client {
namespace {

std::string random_base36(std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // A failed sodium_init must not stop a crash from being recorded, so the suffix falls back to
  // zeros. The time part alone then tells ids apart.
  if (sodium_init() < 0) return std::string(count, '0');
  std::string out;
  // The bound is 36, not sizeof kDigits, which would count the terminating null as a 37th
  // character.
  for (std::size_t i = 0; i < count; ++i) out.push_back(kDigits[randombytes_uniform(36)]);
  return out;
}

std::string host_os() {
  struct utsname host {};
  if (uname(&host) != 0) return "unknown";
  return std::string(os_from_platform(host.sysname));
}

}  // namespace

std::string_view os_from_platform(std::string_view platform) {
  static constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
      {"Win", "windows"}, {"Mac", "macos"}, {"Linux", "linux"},
      {"iPhone", "ios"},  {"iPad", "ios"},  {"Android", "android"}};
  // Matching is case-sensitive and table order decides when several marks occur: a text holding
  // both Linux and Android gives "linux".
  for (const auto& [mark, os] : kMarks)
    if (platform.find(mark) != std::string_view::npos) return os;
  return "unknown";
}

Json make_crash_report(std::string_view error, std::string_view stack, CrashSource source, std::int64_t now) {
  char hex[32];
  // A 64-bit value takes at most 16 hex digits, so 32 bytes always suffice. A time of 1999 ms
  // gives "7cf" here and a timestamp of 1 below, because the division drops the remainder.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(now));
  Json report = Json::object();
  report["id"] = "crash-" + std::string(hex) + "-" + random_base36(6);
  report["timestamp"] = now / 1000;
  report["error"] = utf16_prefix(error, kCrashTextLimit);
  report["stack"] = utf16_prefix(stack, kCrashTextLimit);
  report["appVersion"] = kAppVersion;
  report["os"] = host_os();
  report["source"] = crash_source_name(source);
  return report;
}

// The list gets a copy and persist takes the original, so observers see the report before it is
// stored. A failed write is only logged, and the report stays in memory.
void CrashCapture::capture(std::string_view error, std::string_view stack, CrashSource source) {
  Json report = make_crash_report(error, stack, source, now_ms());
  reports_.insert(reports_.begin(), report);
  observable.notify();
  spawn(persist(std::move(report)));
}

// Touches no member after the co_await, which is why it takes no Watch, unlike the load methods.
// The report is passed by value so that the coroutine frame owns it while suspended.
Task<void> CrashCapture::persist(Json report) {
  Json args = {{"report", std::move(report)}};
  auto stored = co_await call("db_add_crash_report", std::move(args));
  if (!stored) logger().db.error("failed to persist crash report:", stored.error());
}

Task<void> CrashCapture::loadReports() {
  auto alive = lifetime_.watch();
  auto stored = co_await call_for_list("db_get_crash_reports");
  if (!alive) co_return;
  if (!stored) {
    logger().db.error("failed to load crash reports:", stored.error());
    co_return;
  }
  // Replaces the list instead of appending, so loading twice makes no duplicates.
  reports_.assign(stored->begin(), stored->end());
  observable.notify();
}

Task<void> CrashCapture::clearReports() {
  // Memory is emptied before the command runs. If the command fails, the list stays empty until a
  // later loadReports brings back what is still stored.
  reports_.clear();
  observable.notify();
  auto cleared = co_await call("db_clear_crash_reports");
  if (!cleared) logger().db.error("failed to clear crash reports:", cleared.error());
}

Task<void> CrashCapture::loadFlag() {
  auto alive = lifetime_.watch();
  auto stored = co_await call("db_get_crash_reporting_enabled");
  if (!alive) co_return;
  // The order matters: a failed result has no value to ask for its type. On either failure
  // enabled_ keeps the value it had.
  if (!stored || !stored->is_boolean()) {
    logger().db.error("failed to load crash reporting enabled:",
                      stored ? std::string("not a boolean") : stored.error());
    co_return;
  }
  enabled_ = stored->get<bool>();
  observable.notify();
}

Task<void> CrashCapture::setFlag(bool enabled) {
  // Takes effect in memory at once and is not rolled back when storing fails.
  enabled_ = enabled;
  observable.notify();
  Json args = {{"enabled", enabled}};
  auto stored = co_await call("db_set_crash_reporting_enabled", std::move(args));
  if (!stored) logger().db.error("failed to set crash reporting enabled:", stored.error());
}

void CrashCapture::install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The handler holds a bare this, so the installed capture must outlive every failure that can
  // still be reported.
  set_uncaught_handler(
      [this](const FailureText& text, CrashSource source) { capture(text.error, text.stack, source); });
}

CrashCapture& crash_capture() {
  static CrashCapture process;
  return process;
}

}  // namespace tessaryn::client
