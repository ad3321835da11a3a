// The native crash hook: records a panic in crash_reports through its own
// short-lived connection, so it works even while the panicking command still
// holds the database lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace tessaryn {

inline constexpr const char* kAppVersion = "0.6.1";
inline constexpr const char* kPlatformTag = "linux";

// Every failure here is ignored: a crash report must never cause another crash.
void record_native_crash(const std::filesystem::path& db_path, std::string_view message,
                         std::string_view location,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Routes exceptions that escape outside any command (std::terminate) through
// record_native_crash, then to the previously installed handler.
void install_crash_hook(const std::filesystem::path& db_path);

}  // namespace tessaryn
