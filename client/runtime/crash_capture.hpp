// Crash capture of the client layer: failures that escape a coroutine or a
// main-loop callback (and the views' error boundary, through the bridge)
// become crash reports, kept newest first in memory and stored with
// db_add_crash_report. Capturing never throws into the failing code and does
// not depend on the crash-reporting flag; reports are sent nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/uncaught_failure.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

inline constexpr std::size_t kCrashTextLimit = 4096;  // UTF-16 code units

// The crash report record: id "crash-<ms hex>-<6 base-36>", timestamp in
// seconds, error and stack cut to 4096 units, appVersion, os, source.
Json make_crash_report(std::string_view error, std::string_view stack, CrashSource source,
                       std::int64_t now_ms);

// The operating system named by a platform identification text, first match
// of Win, Mac, Linux, iPhone/iPad, Android; else "unknown".
std::string_view os_from_platform(std::string_view platform);

class CrashCapture {
 public:
  // Builds the record, puts it first, notifies, then persists it.
  void capture(std::string_view error, std::string_view stack, CrashSource source);

  Task<void> loadReports();
  Task<void> clearReports();
  Task<void> loadFlag();
  Task<void> setFlag(bool enabled);

  // Routes uncaught failures of the process here. Once per process: a
  // second call, on any capture, does nothing.
  void install();

  const std::vector<Json>& list() const { return reports_; }
  bool flag() const { return enabled_; }

  // One observable for the list and the flag.
  Observable observable;

 private:
  Task<void> persist(Json report);

  std::vector<Json> reports_;
  bool enabled_ = false;
  Lifetime lifetime_;
};

// The process's crash capture.
CrashCapture& crash_capture();

}  // namespace tessaryn::client
