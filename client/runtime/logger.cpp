// Level gating and line output of the client logger; see logger.hpp.
#include "client/runtime/logger.hpp"

#include <cstdio>

#include "client/runtime/preferences.hpp"

namespace tessaryn::client {

std::optional<LogLevel> parse_log_level(std::string_view name) {
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {{"debug", LogLevel::Debug},
                                                                      {"info", LogLevel::Info},
                                                                      {"warn", LogLevel::Warn},
                                                                      {"error", LogLevel::Error}};
  for (const auto& [text, level] : kLevels)
    if (text == name) return level;
  return std::nullopt;
}

Logger::Logger(const Preferences& prefs, LogSink sink) : prefs_(prefs), sink_(std::move(sink)) {}

bool Logger::enabled(LogLevel level) {
  // Threads may log at the same moment; call_once lets one read the level while the others wait. A
  // preference changed later has no effect on this logger.
  std::call_once(level_read_, [this] {
    const auto stored = prefs_.get(kLogLevelKey);
    // A missing preference means Debug, but an unknown name leaves level_ empty, and the return
    // below then refuses every level.
    level_ = stored ? parse_log_level(*stored) : LogLevel::Debug;
  });
  return level_ && static_cast<int>(level) >= static_cast<int>(*level_);
}

void Logger::emit(LogLevel level, const std::string& line) {
  // Held while the sink runs, so lines never interleave. The mutex is not recursive: a sink must
  // not log through this logger or call setSink.
  std::lock_guard lock(sink_mutex_);
  if (sink_) {
    sink_(level, line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void Logger::setSink(LogSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

Logger& logger() {
  // preferences() is constructed first and therefore destroyed after the logger that refers to it.
  static Logger process(preferences());
  return process;
}

}  // namespace tessaryn::client
