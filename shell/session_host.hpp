// SessionHost: keeps exactly one Session running while an identity is
// unlocked. Whichever bridge client unlocks (or the headless sign-in) starts
// it, a reset ends it, a rotation starts a new one on the new identity, and
// the process end tears it down while the core is still attached.
#pragma once

#include <functional>
#include <memory>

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
  // While a session runs: false once that session has ended, for calls that wait.
  client::Watch sessionAlive() const { return lifetime_->watch(); }
  // One watcher (the bridge's events); told at once about a running session.
  void watch(Watcher watcher);

 private:
  std::unique_ptr<client::Session> session_;
  std::unique_ptr<client::Lifetime> lifetime_;
  Watcher watcher_;
};

}  // namespace tessaryn
