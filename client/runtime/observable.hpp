// The observable of every in-memory store: a version counter and subscriber
// callbacks. Views re-read a store when the version they last saw differs
// from getVersion(). The store owns its data; this owns only the version and
// the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tessaryn::client {

class Observable {
 public:
  using Callback = std::function<void()>;

  Observable();

  // Adds 1 to the version, then calls every subscriber in subscription
  // order. Subscribers may subscribe or unsubscribe meanwhile: one removed
  // during the round is not called, one added is called from the next round.
  void notify();

  // Answers the function that removes the subscription; calling it after the
  // observable is gone does nothing.
  std::function<void()> subscribe(Callback callback);

  std::uint64_t getVersion() const { return version_; }

 private:
  struct Subscribers {
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Callback> callbacks;
  };
  std::uint64_t version_ = 0;
  std::shared_ptr<Subscribers> subscribers_;
};

}  // namespace tessaryn::client
