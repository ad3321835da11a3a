// The client logger: one object with ten channels, each writing lines that
// start with its tag in square brackets, followed by the values separated by
// spaces (an error last where there is one):
//
//   logger().db.warn("failed to load contacts:", result.error());
//   → "[db] failed to load contacts: Identity not unlocked"
//
// The level is read once, at the first log call, from the preference
// "tessaryn:log-level" (default "debug"); a name that is not a level
// suppresses every line. Lines go to standard error unless a sink is set.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/app/json.hpp"

namespace tessaryn::client {

class Preferences;

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };

inline constexpr const char* kLogLevelKey = "tessaryn:log-level";

// The level of a level name, nothing for any other text.
std::optional<LogLevel> parse_log_level(std::string_view name);

// Receives every line that passes the level.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

class Logger;

class LogChannel {
 public:
  LogChannel(Logger& owner, const char* tag) : owner_(owner), tag_(tag) {}

  template <class... Values>
  void debug(const Values&... values) const {
    write(LogLevel::Debug, values...);
  }
  template <class... Values>
  void info(const Values&... values) const {
    write(LogLevel::Info, values...);
  }
  template <class... Values>
  void warn(const Values&... values) const {
    write(LogLevel::Warn, values...);
  }
  template <class... Values>
  void error(const Values&... values) const {
    write(LogLevel::Error, values...);
  }

  const char* tag() const { return tag_; }

 private:
  template <class... Values>
  void write(LogLevel level, const Values&... values) const;

  Logger& owner_;
  const char* tag_;
};

class Logger {
 public:
  // Reads the level from prefs at the first log call; an empty sink means
  // standard error.
  explicit Logger(const Preferences& prefs, LogSink sink = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool enabled(LogLevel level);
  void emit(LogLevel level, const std::string& line);

  // Replaces the sink (an empty one restores standard error).
  void setSink(LogSink sink);

  LogChannel crypto{*this, "crypto"};
  LogChannel webrtc{*this, "webrtc"};
  LogChannel sync{*this, "cr-sync"};
  LogChannel tofu{*this, "tofu"};
  LogChannel db{*this, "db"};
  LogChannel file{*this, "file"};
  LogChannel auth{*this, "auth"};
  LogChannel discovery{*this, "discovery"};
  LogChannel dev{*this, "dev"};
  LogChannel app{*this, "app"};

 private:
  const Preferences& prefs_;
  std::once_flag level_read_;
  std::optional<LogLevel> level_;  // nothing: every line suppressed
  std::mutex sink_mutex_;
  LogSink sink_;
};

// The process's logger, reading the process's preferences.
Logger& logger();

namespace detail {
inline void append_log_value(std::ostringstream& out, const std::string& value) { out << value; }
inline void append_log_value(std::ostringstream& out, std::string_view value) { out << value; }
inline void append_log_value(std::ostringstream& out, const char* value) { out << value; }
inline void append_log_value(std::ostringstream& out, const Json& value) { out << value.dump(); }
template <class V>
void append_log_value(std::ostringstream& out, const V& value) {
  out << value;
}
}  // namespace detail

template <class... Values>
void LogChannel::write(LogLevel level, const Values&... values) const {
  if (!owner_.enabled(level)) return;
  std::ostringstream line;
  line << '[' << tag_ << ']';
  ((line << ' ', detail::append_log_value(line, values)), ...);
  owner_.emit(level, line.str());
}

}  // namespace tessaryn::client
