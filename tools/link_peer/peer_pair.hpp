// PeerPair: two stdio peer processes (tessaryn-link-peer, the bare baseline
// peer, or a browser driver) whose signaling is carried from one to the
// other through their pipes. Every other event is kept per side for the
// caller to wait on. Children are stopped by PID when the pair goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/json.hpp"

namespace tessaryn::tools {

struct PeerCommand {
  std::string program;
  std::vector<std::string> args;
  // A peer with an identity of its own (on a discovery server) names its
  // peer ID in "ready" and gets no "--id".
  bool ownIdentity = false;
};

class PeerPair {
 public:
  static constexpr const char* kIdA = "aaaaaaaa00000000000000000000000000000000000000000000000000000001";
  static constexpr const char* kIdB = "bbbbbbbb00000000000000000000000000000000000000000000000000000002";

  // Each side gets "--id" and its peer ID after its own arguments, unless it
  // brings its own identity.
  PeerPair(const PeerCommand& a, const PeerCommand& b);
  ~PeerPair();
  PeerPair(const PeerPair&) = delete;
  PeerPair& operator=(const PeerPair&) = delete;

  bool ready() const { return ready_; }
  const std::string& id_of(int side) const { return ids_[side]; }

  // Side 0 is A, side 1 is B; a command without "peer" names the other side.
  void command(int side, Json cmd);
  // Pumps both processes until an event of that side matches; it is removed.
  // Signals carried to the other side stay visible here too.
  std::optional<Json> wait_event(int side, const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::optional<Json> wait_event(int side, const std::string& ev,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::optional<Json> wait_done(int side, const std::string& cmd,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Offer from A; true once both sides report "open".
  bool open(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Stops that side's process and every process it started at once with
  // SIGKILL, as a crash would.
  void kill(int side);
  // Waits for that side to exit by itself (after "quit"); its exit status,
  // none when it did not exit in time or ended by a signal.
  std::optional<int> wait_exit(int side, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // What a side wrote on stderr so far (kept in a temporary file).
  std::string stderr_text(int side) const;

 private:
  struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffer, stderr_path;
  };
  void start(int side, const PeerCommand& command);
  void pump(std::chrono::milliseconds slice);
  std::optional<std::string> read_line(int side, std::chrono::milliseconds limit);

  Child children_[2];
  std::string ids_[2] = {kIdA, kIdB};
  std::deque<Json> events_[2];
  bool ready_ = false;
};

}  // namespace tessaryn::tools
