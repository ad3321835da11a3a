// The in-process core and log capture fixtures; see in_process_core.hpp.
#include "tests/client/in_process_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "client/runtime/command_call.hpp"
#include "client/runtime/event_loop.hpp"
#include "core/app/startup.hpp"

namespace tessaryn::test {

// Starts the native core inside the test process, connects it to the client's command calls and
// takes it down again; it also records logger lines for tests to search. Both constructors go
// through start(), which builds the registry before attaching it together with the new core. The
// destructor then waits for running work, detaches and runs the exit step, in that order.
InProcessCore::InProcessCore() : owned_dir_(std::make_unique<TempDir>()) { start(owned_dir_->path()); }

InProcessCore::InProcessCore(const std::filesystem::path& data_dir) { start(data_dir); }

void InProcessCore::start(const std::filesystem::path& data_dir) {
  data_dir_ = data_dir;
  // start_core() takes no path, so the directory is passed through the environment; the final 1
  // overwrites a value left by an earlier fixture.
  setenv("TESSARYN_DATA_DIR", data_dir_.c_str(), 1);
  registry_ = make_command_registry();
  auto started = start_core();
  if (!started) throw std::runtime_error("core start failed: " + started.error());
  core_ = std::move(started.value());
  client::attach_core(registry_, *core_);
}

InProcessCore::~InProcessCore() {
  // Work still on the loop may be waiting for a command, so it gets up to 30 seconds before the
  // core is detached.
  client::drain(std::chrono::seconds(30));
  client::detach_core();
  exit_step(*core_);
}

bool InProcessCore::hasCommand(const std::string& name) const {
  const auto names = registry_.names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

Json InProcessCore::run(const std::string& name, const Json& args) {
  auto result = registry_.call(*core_, name, args);
  EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? result.value() : Json();
}

namespace detail {
bool run_loop_until(const bool& done, std::chrono::milliseconds limit) {
  return client::run_until([&] { return done; }, limit);
}
}  // namespace detail

LogCapture::LogCapture() {
  // The sink keeps a bare this pointer, which is why the class cannot be copied and the destructor
  // clears the sink.
  client::logger().setSink([this](client::LogLevel, const std::string& line) { lines_.push_back(line); });
}

LogCapture::~LogCapture() { client::logger().setSink({}); }

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

std::size_t LogCapture::count(const std::string& text) const {
  return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

}  // namespace tessaryn::test
