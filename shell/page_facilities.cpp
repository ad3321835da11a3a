// The page's facilities; see page_facilities.hpp. Each checks its own
// arguments and answers like a native command: one JSON value or one error.
#include "shell/page_facilities.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "client/runtime/crash_capture.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "client/runtime/theme.hpp"
#include "shell/call_args.hpp"
#include "shell/updater.hpp"

namespace tessaryn {
namespace {

using client::Task;

Task<Result<Json>> current_theme(Json) {
  co_return Json(std::string(client::theme_name(client::currentTheme(client::preferences()))));
}

Task<Result<Json>> toggle_theme(Json) {
  co_return Json(std::string(client::theme_name(client::toggleTheme(client::preferences()))));
}

// The page's spelling of each crash source beside the value the crash capture takes; capture_crash
// compares names exactly, case included.
constexpr auto kCrashSources = std::to_array<std::pair<std::string_view, client::CrashSource>>({
    {"window-error", client::CrashSource::WindowError},
    {"unhandled-rejection", client::CrashSource::UnhandledRejection},
    {"ui-error-boundary", client::CrashSource::UiErrorBoundary},
});
// The enumerators count from zero, so the last one plus one is the number of rows wanted: with
// UiErrorBoundary at 2, three rows. A source inserted before it makes the sum 4 and stops the
// build until it gets a row here. One added after it would not be noticed, so this line must then
// name the new last one.
static_assert(kCrashSources.size() == static_cast<std::size_t>(client::CrashSource::UiErrorBoundary) + 1);

// The arguments are read in the order error, stack, source, and the first bad one is the answer.
// Nothing is captured until all three hold.
Task<Result<Json>> capture_crash(Json json) {
  const CallArgs args("crash.capture", json);
  auto error = args.text("error");
  if (!error) co_return std::move(error).take_error();
  auto stack = args.text("stack");
  if (!stack) co_return std::move(stack).take_error();
  auto source = args.text("source");
  // A source that is absent or no text matches no row, just like an unknown name, so both end in
  // the error below the loop. Testing `source` first keeps a failed result from being read.
  for (const auto& [name, value] : kCrashSources) {
    if (source && *source == name) {
      client::crash_capture().capture(*error, *stack, value);
      co_return Json(nullptr);
    }
  }
  co_return args.bad("source", "window-error, unhandled-rejection or ui-error-boundary");
}

// Pointers to members need no logger to exist, so the table can be constexpr; write_log applies
// them to the logger it fetches on each call.
constexpr auto kChannels = std::to_array<std::pair<std::string_view, client::LogChannel client::Logger::*>>({
    {"crypto", &client::Logger::crypto},
    {"webrtc", &client::Logger::webrtc},
    {"sync", &client::Logger::sync},
    {"tofu", &client::Logger::tofu},
    {"db", &client::Logger::db},
    {"file", &client::Logger::file},
    {"auth", &client::Logger::auth},
    {"discovery", &client::Logger::discovery},
    {"dev", &client::Logger::dev},
    {"app", &client::Logger::app},
});

// Naming the std::string instance of each level gives all four the same pointer type, which is
// what lets them share one array.
constexpr auto kLevels =
    std::to_array<std::pair<std::string_view, void (client::LogChannel::*)(const std::string&) const>>({
        {"debug", &client::LogChannel::debug<std::string>},
        {"info", &client::LogChannel::info<std::string>},
        {"warn", &client::LogChannel::warn<std::string>},
        {"error", &client::LogChannel::error<std::string>},
    });

// Gives a pointer into the table itself, so the table must outlive the result; the name may be a
// temporary, as it is in write_log. Null stands for a failed argument and for an unknown name
// alike, which leaves the caller one check.
template <class Table>
auto find_in(const Table& table, const Result<std::string>& name) -> decltype(&table[0].second) {
  if (!name) return nullptr;
  for (const auto& [key, value] : table) {
    if (*name == key) return &value;
  }
  return nullptr;
}

// The page's values joined as the engine's own lines are: texts as they are,
// anything else as JSON.
Task<Result<Json>> write_log(Json json) {
  const CallArgs args("log.write", json);
  auto channel = find_in(kChannels, args.text("channel"));
  auto level = find_in(kLevels, args.text("level"));
  // With both names wrong the page hears about the channel; the level is reported once the channel
  // is right.
  if (!channel) co_return args.bad("channel", "a channel name");
  if (!level) co_return args.bad("level", "debug, info, warn or error");
  auto values = args.array("values");
  if (!values) co_return std::move(values).take_error();
  std::string line;
  for (const Json& value : *values) {
    // The space depends on the text so far, not on the position: "a", "", "b" gives "a", two
    // spaces and "b", while "", "a" gives just "a".
    if (!line.empty()) line += ' ';
    // Indent -1 keeps a nested value on one line. The replace handler swaps invalid UTF-8 for a
    // replacement character where dump would otherwise throw.
    line += value.is_string() ? value.get<std::string>()
                              : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  ((client::logger().*(*channel)).*(*level))(line);
  co_return Json(nullptr);
}

// The preferences the page itself owns; the others belong to the engine's
// components and stay out of the page's reach.
constexpr auto kPageKeys = std::to_array<std::string_view>(
    {"tessaryn:sidebar", "tessaryn:notifications", "tessaryn:sounds", kUpdateEndpointKey});

// Both preference calls get their key through here, so a key outside kPageKeys is refused before
// the preferences are touched.
Result<std::string> page_key(const CallArgs& args) {
  auto key = args.text("key");
  if (!key) return key;
  // The match is exact. The error text spells the keys out by hand, so a key added to kPageKeys
  // has to be added there too.
  if (std::find(kPageKeys.begin(), kPageKeys.end(), *key) == kPageKeys.end())
    return args.bad("key",
                    "a preference the page owns (tessaryn:sidebar, tessaryn:notifications, tessaryn:sounds, "
                    "tessaryn:update-endpoint)");
  return key;
}

Task<Result<Json>> get_preference(Json json) {
  const CallArgs args("preferences.get", json);
  auto key = page_key(args);
  if (!key) co_return std::move(key).take_error();
  // A key without a value answers null, not an error, so the page can fall back on its own
  // default.
  auto value = client::preferences().get(*key);
  co_return value ? Json(*value) : Json(nullptr);
}

Task<Result<Json>> set_preference(Json json) {
  const CallArgs args("preferences.set", json);
  auto key = page_key(args);
  if (!key) co_return std::move(key).take_error();
  auto value = args.text("value");
  if (!value) co_return std::move(value).take_error();
  // A write that fails reaches the page as the error; null means the preferences accepted the
  // value.
  Result<void> stored = client::preferences().set(*key, *value);
  if (!stored) co_return std::move(stored).take_error();
  co_return Json(nullptr);
}

}  // namespace

void add_page_facilities(BridgeCalls& calls) {
  calls.addFacility("theme.current", current_theme);
  calls.addFacility("theme.toggle", toggle_theme);
  calls.addFacility("crash.capture", capture_crash);
  calls.addFacility("log.write", write_log);
  calls.addFacility("preferences.get", get_preference);
  calls.addFacility("preferences.set", set_preference);
}

}  // namespace tessaryn
