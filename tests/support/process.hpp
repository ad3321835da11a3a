// Test helpers that start the real executables: a temporary directory, and a
// child process spoken to over pipes (stdin/stdout), stderr kept in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app/json.hpp"
#include "tests/support/build_paths.hpp"

namespace tessaryn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Environment changes for a child: a value sets the variable, nullopt unsets it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env);
  ~ChildProcess();  // kills the child by PID if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void writeLine(const std::string& line);
  // Next stdout line, or nullopt at end of output or after the timeout.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void closeStdin();
  // Waits for the exit (bounded) and returns the exit status, -1 on a signal or timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string stderrText() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::filesystem::path stderr_path_;
  std::optional<int> status_;
};

// tessaryn-cmd on a data directory. Start-up lines (those not beginning with
// "{") are collected in startup_lines until the first answer.
class CmdProcess {
 public:
  explicit CmdProcess(const std::filesystem::path& data_dir, EnvChanges env = {},
                      const std::string& program = cmd_path());

  // Sends one request and returns the whole answer object.
  Json request(const std::string& cmd, const Json& args = Json::object());
  // The result of a successful call; fails the test on an error answer.
  Json ok(const std::string& cmd, const Json& args = Json::object());
  // The error text of a failed call; fails the test on success.
  std::string err(const std::string& cmd, const Json& args = Json::object());

  // Closes stdin, reads the remaining output, and returns the exit status.
  int finish();

  std::vector<std::string> startup_lines;
  std::vector<std::string> trailing_lines;
  ChildProcess child;

 private:
  int next_id_ = 1;
};

// Runs a program to completion with empty stdin; returns status and output.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
RunResult run_to_end(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Environment for a core process with its own data directory and no
// change-tracking extension unless one is asked for.
EnvChanges core_env(const std::filesystem::path& data_dir,
                    const std::optional<std::filesystem::path>& extensions_dir = std::nullopt);

}  // namespace tessaryn::test
