// SessionHost: keeps exactly one session running while an identity is
// unlocked. Whichever bridge client unlocks (or the headless sign-in) starts
// it, a reset ends it, a rotation starts it again on the new identity, and
// the process end tears it down before the loop stops.
#pragma once

#include <memory>

#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

class SessionHost {
 public:
  SessionHost();
  ~SessionHost();
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // Starting a running session does nothing: two clients may unlock at once.
  void start();
  void stop();
  void restart();
  bool running() const;

  // The view state, or "no session running".
  Result<Json> state() const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace tessaryn
