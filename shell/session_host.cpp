// Starting and ending the session; see session_host.hpp.
#include "shell/session_host.hpp"

#include "client/runtime/logger.hpp"

namespace tessaryn {

// Stands in for the session until it exists: it only marks the lifecycle.
struct SessionHost::Running {
  Json state() const {
    return Json{{"connected", false},         {"reconnectAttempt", 0},      {"hopping", false},
                {"identity", nullptr},        {"connectedPeerIds", Json::array()},
                {"reconnectingPeerIds", Json::array()},                       {"typingPeerIds", Json::array()},
                {"topology", nullptr},        {"connectedServerUrl", nullptr}, {"peerKeyVersion", 0},
                {"keyWarnings", Json::object()}, {"keyRotations", Json::array()},
                {"peerVersions", Json::object()}};
  }
};

SessionHost::SessionHost() = default;

SessionHost::~SessionHost() { stop(); }

void SessionHost::start() {
  if (running_) return;
  running_ = std::make_unique<Running>();
  client::logger().app.info("session started");
}

void SessionHost::stop() {
  if (!running_) return;
  running_.reset();
  client::logger().app.info("session ended");
}

void SessionHost::restart() {
  stop();
  start();
}

bool SessionHost::running() const { return running_ != nullptr; }

Result<Json> SessionHost::state() const {
  if (!running_) return fail("no session running");
  return running_->state();
}

}  // namespace tessaryn
