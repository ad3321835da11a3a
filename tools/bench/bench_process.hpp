// Helpers the server benchmarks share: start a program whose first stdout
// line announces it (tessaryn-discovery's "listening on", redis-server's
// "Ready"), read a process's CPU time and RSS from /proc, stop it by PID.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tessaryn::bench {

struct Spawned {
  pid_t pid = -1;
  std::string line;  // the announcing line, empty when none came
};

// Starts the program and reads its stdout until a line containing `marker`
// (stdout is closed afterwards, so the program must not need it).
inline Spawned spawn_until(std::vector<std::string> args, const std::string& marker) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Spawned spawned;
  if (posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) spawned.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string line;
  char c;
  for (int lines = 0; lines < 200 && spawned.pid > 0 && read(out[0], &c, 1) == 1;) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.find(marker) != std::string::npos) {
      spawned.line = line;
      break;
    }
    line.clear();
    ++lines;
  }
  close(out[0]);
  return spawned;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// CPU seconds (user + system) and RSS in MiB of a process.
inline std::pair<double, double> usage(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  double rss_kb = 0;
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") {
      status >> rss_kb;
      break;
    }
  }
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return {(utime + stime) / ticks, rss_kb / 1024};
}

}  // namespace tessaryn::bench
