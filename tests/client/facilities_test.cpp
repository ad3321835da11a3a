// The small facilities of the client layer: preferences file, logger levels
// and channels, observables, theme and crash capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "client/runtime/crash_capture.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/preferences.hpp"
#include "client/runtime/theme.hpp"
#include "tests/client/in_process_core.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

// Binary mode writes the bytes as given, and the stream closes on return, so a reader opened next
// sees the full content. The parent directory must already exist.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The empty braces stand for the end-of-stream iterator. A file that cannot be opened reads as
// empty text, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Preferences, MissingCorruptOrNonObjectFilesReadAsEmpty) {
  test::TempDir dir;
  // A null content means no file at all, while the empty text means a file of zero bytes.
  const struct { const char* content; } cases[] = {{nullptr}, {"{not json"}, {"[\"tessaryn:theme\"]"}, {""}};
  for (const auto& c : cases) {
    const auto file = dir / "preferences.json";
    // The previous case left a file written by set, so it is removed to let the missing-file case
    // start without one.
    std::filesystem::remove(file);
    if (c.content) write_file(file, c.content);
    Preferences prefs(file);
    EXPECT_FALSE(prefs.get("tessaryn:theme")) << (c.content ? c.content : "(missing)");
    // A corrupt file survives the first change, set aside.
    ASSERT_TRUE(prefs.set("tessaryn:theme", "dark").ok());
    if (c.content) {
      EXPECT_EQ(read_file(dir / "preferences.json.corrupt"), c.content);
    }
    // Without this, a copy set aside for one case could be mistaken for that of the next.
    std::filesystem::remove(dir / "preferences.json.corrupt");
  }
}

TEST(Preferences, ValuesSurviveAReopenAndNonStringMembersAreIgnored) {
  test::TempDir dir;
  // The nested directory does not exist yet, so the first set has to create it.
  const auto file = dir / "nested" / "preferences.json";
  {
    Preferences prefs(file);
    ASSERT_TRUE(prefs.set("tessaryn:theme", "light").ok());
    ASSERT_TRUE(prefs.set("tessaryn:sidebar", "false").ok());
    ASSERT_TRUE(prefs.remove("tessaryn:sidebar").ok());
  }
  Preferences reopened(file);
  EXPECT_EQ(reopened.get("tessaryn:theme"), "light");
  EXPECT_FALSE(reopened.get("tessaryn:sidebar"));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  // The number is not turned into text; its key reads as absent while its neighbour still works.
  write_file(file, R"({"tessaryn:theme": "dark", "tessaryn:count": 3})");
  Preferences mixed(file);
  EXPECT_EQ(mixed.get("tessaryn:theme"), "dark");
  EXPECT_FALSE(mixed.get("tessaryn:count"));
}

TEST(Logger, TheConfiguredLevelGatesLinesAndIsReadOnce) {
  // With no level stored all lines pass, as with debug, but an unknown level such as verbose
  // silences even errors.
  const struct {
    const char* stored;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {"[db] d", "[db] i", "[db] w", "[db] e"}},
      {"debug", {"[db] d", "[db] i", "[db] w", "[db] e"}},
      {"warn", {"[db] w", "[db] e"}},
      {"error", {"[db] e"}},
      {"verbose", {}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // Each case has its own file, so a level stored by one cannot reach another.
    Preferences prefs(dir / (std::string(c.stored ? c.stored : "none") + ".json"));
    if (c.stored) {
      ASSERT_TRUE(prefs.set(kLogLevelKey, c.stored).ok());
    }
    std::vector<std::string> lines;
    Logger log(prefs, [&](LogLevel, const std::string& line) { lines.push_back(line); });
    log.db.debug("d");
    log.db.info("i");
    log.db.warn("w");
    log.db.error("e");
    EXPECT_EQ(lines, c.expected) << (c.stored ? c.stored : "(absent)");
    // A later change takes effect only at the next start.
    ASSERT_TRUE(prefs.set(kLogLevelKey, "error").ok());
    lines.clear();
    log.db.warn("w");
    // Were the level read again, the error level just stored would stop this warning. The table
    // says whether it passed before: once for the absent, debug and warn cases, not at all for the
    // others.
    EXPECT_EQ(lines.size(),
              static_cast<std::size_t>(std::count(c.expected.begin(), c.expected.end(), "[db] w")));
  }
}

TEST(Logger, ChannelsPrefixTheirTagAndJoinValues) {
  test::TempDir dir;
  Preferences prefs(dir / "p.json");
  std::vector<std::string> lines;
  Logger log(prefs, [&](LogLevel, const std::string& line) { lines.push_back(line); });
  // Values of different types are joined with single spaces, and a Json value is written in
  // compact form. The sync channel's tag is cr-sync, not its member name.
  log.sync.info("loaded", 3, "changes");
  log.db.warn("failed to load contacts:", std::string("Identity not unlocked"));
  log.app.error("value", Json{{"a", 1}});
  const std::vector<std::string> tags = {
      log.crypto.tag(), log.webrtc.tag(), log.sync.tag(),      log.tofu.tag(), log.db.tag(),
      log.file.tag(),   log.auth.tag(),   log.discovery.tag(), log.dev.tag(),  log.app.tag()};
  EXPECT_EQ(lines, (std::vector<std::string>{"[cr-sync] loaded 3 changes",
                                             "[db] failed to load contacts: Identity not unlocked",
                                             "[app] value {\"a\":1}"}));
  EXPECT_EQ(tags, (std::vector<std::string>{"crypto", "webrtc", "cr-sync", "tofu", "db", "file", "auth",
                                            "discovery", "dev", "app"}));
}

TEST(Observable, NotifyRaisesTheVersionThenCallsSubscribersInOrder) {
  Observable observable;
  EXPECT_EQ(observable.getVersion(), 0u);
  std::vector<std::string> calls;
  // Declared before the first subscriber so that its lambda can capture it, and filled in once the
  // second one has subscribed. It must be set before notify, since calling an empty function
  // throws.
  std::function<void()> remove_second;
  auto remove_first = observable.subscribe([&] {
    // Recording the version from inside the call gives first@1, which proves it was raised before
    // the subscribers ran.
    calls.push_back("first@" + std::to_string(observable.getVersion()));
    remove_second();  // removed during the round: not called
  });
  remove_second = observable.subscribe([&] { calls.push_back("second"); });
  observable.notify();
  EXPECT_EQ(calls, std::vector<std::string>{"first@1"});
  remove_first();
  // With no subscribers left the version still rises, to 2, and no call is added.
  observable.notify();
  EXPECT_EQ(observable.getVersion(), 2u);
  EXPECT_EQ(calls.size(), 1u);

  // The remover is kept beyond the observable's scope, to be called when its target no longer
  // exists.
  std::function<void()> late;
  {
    Observable gone;
    late = gone.subscribe([] {});
  }
  late();  // harmless after the observable is gone
}

TEST(Theme, AnythingButLightIsDarkAndToggleStores) {
  test::TempDir dir;
  Preferences prefs(dir / "p.json");
  EXPECT_EQ(currentTheme(prefs), Theme::Dark);
  ASSERT_TRUE(prefs.set(kThemeKey, "blue").ok());
  EXPECT_EQ(currentTheme(prefs), Theme::Dark);
  // The stored value blue counts as dark, so the toggle gives light. It returns the new theme and
  // stores it as well.
  EXPECT_EQ(toggleTheme(prefs), Theme::Light);
  EXPECT_EQ(prefs.get(kThemeKey), "light");
  EXPECT_EQ(toggleTheme(prefs), Theme::Dark);
  EXPECT_EQ(Preferences(dir / "p.json").get(kThemeKey), "dark");
}

TEST(CrashReport, RecordsFollowTheFixedShape) {
  const Json report = make_crash_report(std::string(5000, 'e'), std::string(5000, 's'),
                                        CrashSource::WindowError, 1700000000123);
  // The middle part of the id is the time in milliseconds in hexadecimal: 1700000000123 is
  // 18bcfe5687b. Six lowercase letters or digits follow.
  EXPECT_TRUE(std::regex_match(report["id"].get<std::string>(), std::regex("crash-18bcfe5687b-[0-9a-z]{6}")));
  // The timestamp is in whole seconds, so the 123 milliseconds are dropped.
  EXPECT_EQ(report["timestamp"], 1700000000);
  // Both texts are cut from 5000 characters to 4096.
  EXPECT_EQ(report["error"].get<std::string>().size(), 4096u);
  EXPECT_EQ(report["stack"].get<std::string>().size(), 4096u);
  EXPECT_EQ(report["appVersion"], "0.6.1");
  EXPECT_EQ(report["os"], "linux");
  EXPECT_EQ(report["source"], "window-error");
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // The keys are not in alphabetical order, so this also requires the Json type to keep the order
  // of insertion.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "timestamp", "error", "stack", "appVersion", "os", "source"}));
}

TEST(CrashReport, PlatformTextsMapToOperatingSystems) {
  // A text that names two systems goes to the one tested first: Mac with iPhone gives macos. A
  // text that matches none gives unknown.
  const std::pair<const char*, const char*> cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64)", "windows"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X)", "macos"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "linux"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS)", "ios"},
      {"Mozilla/5.0 (iPad; CPU OS)", "ios"},
      {"Mozilla/5.0 (Android 14)", "android"},
      {"Mac with iPhone", "macos"},
      {"Plan 9", "unknown"},
  };
  for (const auto& [platform, os] : cases) EXPECT_EQ(os_from_platform(platform), os) << platform;
}

TEST(CrashCapture, CaptureWithoutAShellKeepsTheReportAndLogsThePersistFailure) {
  test::LogCapture log;
  CrashCapture capture;
  int notified = 0;
  auto unsubscribe = capture.observable.subscribe([&] { ++notified; });
  capture.capture("first", "", CrashSource::UnhandledRejection);
  capture.capture("second", "here", CrashSource::WindowError);
  // Persisting finishes on the event loop, so the loop is run until it is idle, for at most 5
  // seconds, before anything is checked.
  ASSERT_TRUE(drain(5s));
  ASSERT_EQ(capture.list().size(), 2u);
  // The newest report comes first, so the second capture is at index 0 and the first at index 1.
  EXPECT_EQ(capture.list()[0]["error"], "second");
  EXPECT_EQ(capture.list()[1]["source"], "unhandled-rejection");
  EXPECT_EQ(notified, 2);
  // Each capture tries to persist once and logs its failure, yet both reports stay in the list.
  EXPECT_EQ(log.count("[db] failed to persist crash report: shell not available"), 2u);
}

}  // namespace
}  // namespace tessaryn::client
