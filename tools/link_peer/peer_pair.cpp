// fork/exec with three pipes' worth of plumbing (stderr goes to a file so it
// can never block the child); reads are polled in short slices so neither
// child's pipe backs up while the other is waited on.
#include "tools/link_peer/peer_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tessaryn::tools {

// Both children are started before either is waited for, so their start-up times overlap. If one
// is not ready within 30 seconds, the constructor returns with ready_ not set to true.
PeerPair::PeerPair(const PeerCommand& a, const PeerCommand& b) {
  start(0, a);
  start(1, b);
  for (int side = 0; side < 2; ++side) {
    auto ready = wait_event(side, "ready", std::chrono::seconds(30));
    if (!ready) return;
    // A child with its own identity picks its ID itself, so it is known only from this event.
    if (a.ownIdentity && side == 0) ids_[0] = ready->value("peerId", "");
    if (b.ownIdentity && side == 1) ids_[1] = ready->value("peerId", "");
  }
  ready_ = true;
}

// Closing stdin asks a child to leave; the wait then lasts at most 40 times 25 ms, one second,
// before SIGKILL.
PeerPair::~PeerPair() {
  for (auto& child : children_) {
    if (child.in >= 0) ::close(child.in);
    if (child.out >= 0) ::close(child.out);
    std::remove(child.stderr_path.c_str());
    // kill() or wait_exit() has already reaped this child, so only its pipes and stderr file were
    // left to clean up.
    if (child.pid <= 0) continue;
    // A peer leaves by itself once its stdin closes; give it a moment, then stop it.
    for (int i = 0; i < 40 && waitpid(child.pid, nullptr, WNOHANG) == 0; ++i) usleep(25000);
    // Signal 0 only tests whether the process exists. A child reaped in the loop above is gone, so
    // this fails and nothing is killed.
    if (::kill(child.pid, 0) == 0) {
      ::kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
    }
  }
}

void PeerPair::start(int side, const PeerCommand& command) {
  Child& child = children_[side];
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
  char path[] = "/tmp/tessaryn-peer-stderr-XXXXXX";
  const int err = mkstemp(path);
  child.stderr_path = path;
  std::vector<std::string> args = {command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  if (!command.ownIdentity) args.insert(args.end(), {"--id", id_of(side)});
  child.pid = fork();
  if (child.pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    dup2(err, 2);
    // The copies on 0, 1 and 2 remain. If the child kept the write end of its own stdin, it would
    // never see that input end.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], err}) ::close(fd);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. Code 127 shows that
    // the program could not be run.
    _exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(err);
  child.in = to_child[1];
  child.out = from_child[0];
  // Side 1 is forked while side 0's pipes are open here. Without this flag it would inherit side
  // 0's stdin, and closing it in this process would no longer end side 0's input.
  fcntl(child.in, F_SETFD, FD_CLOEXEC);
  fcntl(child.out, F_SETFD, FD_CLOEXEC);
}

// A command without a `peer` is meant for the other side. After kill() the descriptor is -1 and
// the command is dropped.
void PeerPair::command(int side, Json cmd) {
  if (children_[side].in < 0) return;
  if (!cmd.contains("peer")) cmd["peer"] = id_of(1 - side);
  const std::string line = cmd.dump() + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    // A pipe may take only part of a long line, so the next round continues after what was
    // written.
    const ssize_t n = ::write(children_[side].in, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Serves a buffered line first and polls only when there is none. No result means a timeout, a
// closed pipe or an unfinished line.
std::optional<std::string> PeerPair::read_line(int side, std::chrono::milliseconds limit) {
  Child& child = children_[side];
  for (;;) {
    if (auto nl = child.buffer.find('\n'); nl != std::string::npos) {
      std::string line = child.buffer.substr(0, nl);
      child.buffer.erase(0, nl + 1);
      return line;
    }
    pollfd pfd{child.out, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(child.out, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    child.buffer.append(chunk, static_cast<std::size_t>(n));
    // The wait is for the first data only. If half a line has come and no more is ready, the half
    // stays in the buffer for the next call.
    limit = std::chrono::milliseconds(0);
  }
}

// Reads what both children have written, queues it and carries signals across. Since every wait
// runs through here, a handshake goes on whichever event the caller waits for.
void PeerPair::pump(std::chrono::milliseconds slice) {
  for (int side = 0; side < 2; ++side) {
    while (auto line = read_line(side, slice)) {
      slice = std::chrono::milliseconds(0);
      Json event = Json::parse(*line, nullptr, false);
      if (!event.is_object()) continue;
      // The command names the sender as `peer`, as the receiver needs to know whom the signal is
      // from. The event is queued as well, so a caller can still wait for it.
      if (event.value("ev", "") == "signal")
        command(1 - side, {{"cmd", "signal"}, {"peer", id_of(side)}, {"payload", event["payload"]}});
      events_[side].push_back(std::move(event));
    }
  }
}

// Searches the queue before the clock, so events that came earlier count and a limit of 0 still
// finds them. A match is removed, so each event answers one wait; the others keep their order.
std::optional<Json> PeerPair::wait_event(int side, const std::function<bool(const Json&)>& match,
                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (auto it = events_[side].begin(); it != events_[side].end(); ++it) {
      if (!match(*it)) continue;
      Json found = std::move(*it);
      events_[side].erase(it);
      return found;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pump(std::chrono::milliseconds(5));
  }
}

std::optional<Json> PeerPair::wait_event(int side, const std::string& ev, std::chrono::milliseconds limit) {
  return wait_event(
      side, [&](const Json& e) { return e.value("ev", "") == ev; }, limit);
}

// All commands share the "done" event, so the command name has to match too.
std::optional<Json> PeerPair::wait_done(int side, const std::string& cmd, std::chrono::milliseconds limit) {
  return wait_event(
      side, [&](const Json& e) { return e.value("ev", "") == "done" && e.value("cmd", "") == cmd; }, limit);
}

// Only side 0 offers; the waits carry the signals. The limit holds for each wait, so the call can
// take up to about twice as long.
bool PeerPair::open(std::chrono::milliseconds limit) {
  command(0, {{"cmd", "offer"}});
  return wait_event(0, "open", limit).has_value() && wait_event(1, "open", limit).has_value();
}

namespace {

// Every process below `root`, found through the parent field of /proc/*/stat.
std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // A line reads like "123 (name) S 45 ...". The name may itself hold blanks and brackets, so
    // parsing starts after the last bracket: state S, parent 45.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) children[parent].push_back(std::atoi(entry.path().filename().c_str()));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo = {root};
  // The bound on the result ends the walk even if the process table read above is inconsistent.
  while (!todo.empty() && found.size() < 10000) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      todo.push_back(child);
    }
  }
  return found;
}

}  // namespace

// The descendants are listed before the first kill, because orphans get a new parent and could no
// longer be found through this child. Its stdout stays open, so events it has already written can
// still be read.
void PeerPair::kill(int side) {
  Child& child = children_[side];
  if (child.pid <= 0) return;
  // A browser driver's browser dies with it, as on a crash of the machine's peer.
  const auto below = descendants_of(child.pid);
  ::kill(child.pid, SIGKILL);
  for (pid_t pid : below) ::kill(pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  // The process is reaped and its number may be reused, so no later call may signal or wait for
  // it.
  child.pid = -1;
  // Signals the driver still carries to it are dropped, not written into a dead pipe.
  ::close(child.in);
  child.in = -1;
}

// Pumps while waiting, so the child cannot block on a full stdout pipe and its last events are
// kept. After a timeout the child is still held and can be waited for again.
std::optional<int> PeerPair::wait_exit(int side, std::chrono::milliseconds limit) {
  Child& child = children_[side];
  if (child.pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pump(std::chrono::milliseconds(5));
  }
  child.pid = -1;
  // An end by a signal has no exit code and gives the same empty result as a timeout.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Gives what the child has written so far. The destructor removes the file, so read it while the
// pair exists.
std::string PeerPair::stderr_text(int side) const {
  std::ifstream in(children_[side].stderr_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tessaryn::tools
