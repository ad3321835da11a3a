// A repeating or one-shot timer on the server's io_context. Its callback
// never runs after the timer was stopped, restarted or destroyed, even when
// the expiry was already queued.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tessaryn::discovery {

class Timer {
 public:
  explicit Timer(boost::asio::io_context& io) : state_(std::make_shared<State>(io)) {}
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The callback returns true to keep a repeating timer running. It may stop,
  // restart or destroy its own Timer.
  void start(std::chrono::milliseconds interval, std::function<bool()> callback) {
    stop();
    state_->interval = interval;
    state_->callback = std::move(callback);
    state_->running = true;
    arm(state_);
  }
  void stop() {
    ++state_->generation;
    state_->running = false;
    state_->timer.cancel();
  }
  bool running() const { return state_->running; }

 private:
  struct State {
    explicit State(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    std::chrono::milliseconds interval{0};
    std::function<bool()> callback;
    std::uint64_t generation = 0;
    bool running = false;
  };

  static void arm(const std::shared_ptr<State>& state) {
    state->timer.expires_after(state->interval);
    state->timer.async_wait([weak = std::weak_ptr<State>(state), generation = state->generation](auto error) {
      auto self = weak.lock();
      if (!self || error || self->generation != generation) return;
      auto callback = self->callback;  // a restart inside replaces it
      const bool keep = callback();
      if (self->generation != generation) return;  // stopped or restarted meanwhile
      if (keep)
        arm(self);
      else
        self->running = false;
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace tessaryn::discovery
