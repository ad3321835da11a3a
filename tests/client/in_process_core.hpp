// Test fixtures of the client layer: the real native core started in this
// process on a fresh data directory and attached to `call`, and a capture of
// the process logger's lines.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "client/runtime/logger.hpp"
#include "client/runtime/task.hpp"
#include "core/app/core.hpp"
#include "core/app/registry.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {

class InProcessCore {
 public:
  // Starts on a fresh data directory, or on `data_dir` to reopen one.
  InProcessCore();
  explicit InProcessCore(const std::filesystem::path& data_dir);
  ~InProcessCore();  // drains the loop, detaches, runs the exit step
  InProcessCore(const InProcessCore&) = delete;
  InProcessCore& operator=(const InProcessCore&) = delete;

  Core& core() { return *core_; }
  const std::filesystem::path& dataDir() const { return data_dir_; }
  bool hasCommand(const std::string& name) const;
  // Runs one command directly (no loop), failing the test on an error.
  Json run(const std::string& name, const Json& args = Json::object());

 private:
  void start(const std::filesystem::path& data_dir);
  std::unique_ptr<TempDir> owned_dir_;
  std::filesystem::path data_dir_;
  CommandRegistry registry_;
  std::unique_ptr<Core> core_;
};

// Runs a task on the main loop to its end (bounded) and answers its value.
template <class T>
T run_task(client::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Collects the lines of the process logger while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(const std::string& text) const;
  std::size_t count(const std::string& text) const;

 private:
  std::vector<std::string> lines_;
};

namespace detail {
template <class T>
client::Task<void> store_into(client::Task<T> task, std::optional<T>& out, bool& done) {
  out.emplace(co_await task);
  done = true;
}
inline client::Task<void> finish(client::Task<void> task, bool& done) {
  co_await task;
  done = true;
}
bool run_loop_until(const bool& done, std::chrono::milliseconds limit);
}  // namespace detail

template <class T>
T run_task(client::Task<T> task, std::chrono::milliseconds limit) {
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    client::spawn(detail::finish(std::move(task), done));
    if (!detail::run_loop_until(done, limit)) throw std::runtime_error("task did not finish in time");
  } else {
    std::optional<T> out;
    client::spawn(detail::store_into(std::move(task), out, done));
    if (!detail::run_loop_until(done, limit)) throw std::runtime_error("task did not finish in time");
    return std::move(*out);
  }
}

}  // namespace tessaryn::test
