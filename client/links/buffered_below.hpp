// BufferedBelow: `co_await link->bufferedBelow(bytes)` pauses a coroutine
// until no more than `bytes` are queued on the link's channel, driven by the
// channel's low-water signal rather than by polling. It resumes on the main
// loop, and also when the link or its channel closes (or after `within`,
// when given), saying which of these ended the wait, so nothing waits forever.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>

namespace tessaryn::client {

class PeerLink;

enum class SendQueueWait {
  Below,     // no more than the mark is queued
  Closed,    // the link or its channel closed; what is queued will not leave
  TimedOut,  // `within` passed first
};

class BufferedBelow {
 public:
  BufferedBelow(std::shared_ptr<PeerLink> link, std::uint64_t bytes,
                std::optional<std::chrono::milliseconds> within)
      : link_(std::move(link)), bytes_(bytes), within_(within) {}

  bool await_ready();
  bool await_suspend(std::coroutine_handle<> awaiting);
  SendQueueWait await_resume() const;

  // The state the wake-ups share; public only for the .cpp's helpers.
  struct Wait;

 private:
  std::shared_ptr<PeerLink> link_;  // kept alive while the coroutine waits
  std::uint64_t bytes_;
  std::optional<std::chrono::milliseconds> within_;
  std::optional<SendQueueWait> outcome_;
  std::shared_ptr<Wait> wait_;
};

}  // namespace tessaryn::client
