// SessionHost: keeps exactly one Session running while an identity is
// unlocked. Whichever bridge client unlocks (or the headless sign-in) starts
// it, a reset ends it, a rotation starts a new one on the new identity, and
// the process end tears it down while the core is still attached.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/session/session.hpp"

namespace tessaryn {

inline constexpr const char* kNoSessionError = "no session running";

class SessionHost {
 public:
  // Told about every session right after it starts, and with null before it ends.
  using Watcher = std::function<void(client::Session* session)>;

  SessionHost() = default;
  ~SessionHost();
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // Starting while one runs does nothing: two clients may unlock at once.
  void start();
  void stop();
  void restart();

  client::Session* session() { return session_.get(); }

  // Resumes once the running session has finished its set-up (stores,
  // identity, keys), or has ended; at once when neither is pending. Calls wait
  // for it, so a client that unlocks and calls at once sees a loaded session.
  class SetUpAwaiter {
   public:
    explicit SetUpAwaiter(SessionHost& host) : host_(host) {}
    bool await_ready() const { return !host_.session_ || host_.setUp_; }
    void await_suspend(std::coroutine_handle<> waiting) { host_.waiting_.push_back(waiting); }
    void await_resume() const {}

   private:
    SessionHost& host_;
  };
  SetUpAwaiter setUp() { return SetUpAwaiter(*this); }

  // While a session runs: false once that session has ended, for calls that wait.
  client::Watch sessionAlive() const { return lifetime_->watch(); }
  // One watcher (the bridge's events); told at once about a running session.
  void watch(Watcher watcher);

 private:
  static client::Task<void> runSetUp(SessionHost& host, client::Session& session, client::Watch alive);
  void resumeWaiting();

  std::unique_ptr<client::Session> session_;
  bool setUp_ = false;
  std::vector<std::coroutine_handle<>> waiting_;
  std::unique_ptr<client::Lifetime> lifetime_;
  Watcher watcher_;
};

}  // namespace tessaryn
