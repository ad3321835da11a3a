// Starting and ending the session; see session_host.hpp.
#include "shell/session_host.hpp"

#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"

namespace tessaryn {

SessionHost::~SessionHost() { stop(); }

void SessionHost::start() {
  if (session_) return;
  session_ = std::make_unique<client::Session>(client::preferences());
  lifetime_ = std::make_unique<client::Lifetime>();
  client::logger().app.info("session started");
  if (watcher_) watcher_(session_.get());
  client::spawn(session_->start());
}

void SessionHost::stop() {
  if (!session_) return;
  if (watcher_) watcher_(nullptr);
  lifetime_.reset();
  session_->stop();
  session_.reset();
  client::logger().app.info("session ended");
}

void SessionHost::restart() {
  stop();
  start();
}

void SessionHost::watch(Watcher watcher) {
  watcher_ = std::move(watcher);
  if (watcher_ && session_) watcher_(session_.get());
}

}  // namespace tessaryn
