// Starting and ending the session; see session_host.hpp.
#include "shell/session_host.hpp"

#include <utility>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"

namespace tessaryn {

SessionHost::~SessionHost() { stop(); }

void SessionHost::start() {
  if (session_) return;
  session_ = std::make_unique<client::Session>(client::preferences());
  lifetime_ = std::make_unique<client::Lifetime>();
  client::logger().app.info("session started");
  // The watcher hears of the session before its set-up has been spawned, so it must not expect
  // loaded stores.
  if (watcher_) watcher_(session_.get());
  client::spawn(runSetUp(*this, *session_, lifetime_->watch()));
}

client::Task<void> SessionHost::runSetUp(SessionHost& host, client::Session& session, client::Watch alive) {
  co_await session.start();
  // The session may have ended during the wait. The watch belongs to that one session, so an old
  // set-up cannot mark its successor as ready.
  if (!alive) co_return;
  host.setUp_ = true;
  host.resumeWaiting();
}

// On the next turn of the loop, so no waiting call runs inside set-up or teardown.
void SessionHost::resumeWaiting() {
  // The list is emptied before the handles are posted, so each is resumed once.
  for (std::coroutine_handle<> waiting : std::exchange(waiting_, {})) {
    client::post_to_main([waiting] { waiting.resume(); });
  }
}

void SessionHost::stop() {
  if (!session_) return;
  if (watcher_) watcher_(nullptr);
  // Waiting calls must see their watch turn false before the session stops and is destroyed, so
  // the lifetime goes first.
  lifetime_.reset();
  session_->stop();
  session_.reset();
  setUp_ = false;
  resumeWaiting();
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
