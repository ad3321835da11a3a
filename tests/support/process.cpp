// Child processes for tests; see process.hpp.
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Programs are started with piped stdin and stdout, while stderr goes to a temporary file that can
// be read at any time without draining a pipe. ChildProcess does the line-wise traffic and the
// reaping; CmdProcess adds a JSON request and answer exchange on top, and run_to_end collects the
// output of a single run. Reads and waits are bounded, so a child that hangs leads to a failed
// test rather than a stuck one. Closing stdin is the polite way to end a child, and SIGKILL the
// last resort.
extern char** environ;

namespace tessaryn::test {
namespace {

// Starts from this process's environment and applies the changes: a value sets or replaces a
// variable, an empty optional removes it. The map leaves one entry per name.
std::vector<std::string> build_env(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) {
    if (value)
      vars[key] = *value;
    else
      vars.erase(key);
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

// The pointers refer into the given strings, which must outlive the result and stay unchanged. The
// closing null is the end mark that posix_spawn expects of both arrays.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaryn-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const EnvChanges& env) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of this and other children. A stray copy of the
  // write end would keep a child from seeing end of input. The copies made by dup2 below do not
  // carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  char stderr_template[] = "/tmp/tessaryn-stderr-XXXXXX";
  int err_fd = mkstemp(stderr_template);
  stderr_path_ = stderr_template;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = c_strings(argv_strings);
  auto env_strings = build_env(env);
  auto envp = c_strings(env_strings);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + program);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends; while it held the write end of stdout, reading would
  // never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_fd);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
}

ChildProcess::~ChildProcess() {
  // A child that reads stdin until it ends can now exit by itself within the wait below.
  closeStdin();
  if (!status_ && pid_ > 0) {
    // A result of -1 can mean a timeout or death by a signal. Only an unset status_ tells that the
    // child still runs and needs to be killed.
    if (wait(std::chrono::seconds(10)) == -1 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  std::error_code ec;
  std::filesystem::remove(stderr_path_, ec);
}

void ChildProcess::writeLine(const std::string& line) {
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    // A pipe may take only part of the data, so writing goes on from where the last call stopped.
    ssize_t n = ::write(in_fd_, data.data() + done, data.size() - done);
    if (n <= 0) throw std::runtime_error("write to child failed");
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A short wait still looks once: rounded down to whole milliseconds it
  // would never read what is already in the pipe.
  bool looked = false;
  for (;;) {
    // One read can bring several lines, so the buffer is served before the pipe is touched again.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if ((looked && left.count() <= 0) || out_fd_ < 0) return std::nullopt;
    looked = true;
    pollfd pfd{out_fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) {
      // At end of output, text without a final newline is handed out once as a last line; the next
      // call finds the buffer empty and gives nothing.
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void ChildProcess::closeStdin() {
  if (in_fd_ >= 0) close(in_fd_);
  // The reset makes a second call harmless; without it, a descriptor since reused elsewhere could
  // be closed.
  in_fd_ = -1;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so its status is kept for later calls.
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // Death by a signal is stored as -1, the same value that a timeout returns without storing
      // it.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return *status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

std::string ChildProcess::stderrText() const {
  std::ifstream in(stderr_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

CmdProcess::CmdProcess(const std::filesystem::path& data_dir, EnvChanges env, const std::string& program)
    : child(program, {}, [&] {
        auto merged = core_env(data_dir);
        // The caller's entries replace those of core_env, including the data directory.
        for (auto& [k, v] : env) merged[k] = v;
        return merged;
      }()) {}

Json CmdProcess::request(const std::string& cmd, const Json& args) {
  const int id = next_id_++;
  child.writeLine(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  for (int lines = 0; lines < 10000; ++lines) {
    auto line = child.readLine();
    if (!line) break;
    // Anything that does not open a JSON object is set aside, so banner or log lines do not pass
    // for an answer.
    if (line->empty() || (*line)[0] != '{') {
      startup_lines.push_back(*line);
      continue;
    }
    // The first JSON line is taken as the answer, which fits because each request waits for its
    // answer before the next is sent.
    return Json::parse(*line);
  }
  ADD_FAILURE() << "no answer to " << cmd << "; stderr: " << child.stderrText();
  // The made-up failure has the shape of a real answer, so ok() and err() can read it without a
  // special case.
  return Json{{"ok", false}, {"error", "no answer"}};
}

Json CmdProcess::ok(const std::string& cmd, const Json& args) {
  Json answer = request(cmd, args);
  // A missing "ok" counts as a failure here and as a success in err(), so a malformed answer fails
  // the test in both.
  EXPECT_TRUE(answer.value("ok", false)) << cmd << " failed: " << answer.dump();
  return answer.contains("result") ? answer["result"] : Json();
}

std::string CmdProcess::err(const std::string& cmd, const Json& args) {
  Json answer = request(cmd, args);
  EXPECT_FALSE(answer.value("ok", true)) << cmd << " succeeded: " << answer.dump();
  return answer.value("error", std::string());
}

int CmdProcess::finish() {
  child.closeStdin();
  // Output is drained before waiting, as a child blocked on a full pipe could not exit. Without
  // any earlier request, the lines count as start-up output.
  for (int lines = 0; lines < 10000; ++lines) {
    auto line = child.readLine();
    if (!line) break;
    (next_id_ == 1 ? startup_lines : trailing_lines).push_back(*line);
  }
  return child.wait();
}

RunResult run_to_end(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                     std::chrono::milliseconds timeout) {
  ChildProcess child(program, args, env);
  child.closeStdin();
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = child.readLine(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    // Each line gets its newline back, so a last line that had none gains one.
    out += *line + "\n";
  }
  // The wait gets the full timeout anew, so a run can take about twice as long. A child still
  // running then reports -1 and is dealt with by the destructor.
  int status = child.wait(timeout);
  return {status, out, child.stderrText()};
}

EnvChanges core_env(const std::filesystem::path& data_dir,
                    const std::optional<std::filesystem::path>& extensions_dir) {
  // Being static, the folder lasts until the test program ends and is shared by all callers.
  static TempDir no_extensions;  // an empty folder means "no extension"
  return {{"TESSARYN_DATA_DIR", data_dir.string()},
          {"TESSARYN_EXTENSIONS_DIR", (extensions_dir ? *extensions_dir : no_extensions.path()).string()}};
}

}  // namespace tessaryn::test
