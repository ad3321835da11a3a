// The wait on a link's send queue; see buffered_below.hpp. The channel's wake
// and the deadline share one Wait, and whichever comes first ends it: the
// other finds it ended and does nothing.
#include "client/links/buffered_below.hpp"

#include "client/links/peer_link.hpp"
#include "client/runtime/timer.hpp"

namespace tessaryn::client {

struct BufferedBelow::Wait {
  std::coroutine_handle<> awaiting;
  bool suspended = false;
  std::optional<SendQueueWait> outcome;
  SendLowWaterMark::Ticket ticket = 0;
  Timer deadline;

  void finish(SendQueueWait how) {
    if (outcome) return;
    outcome = how;
    deadline.cancel();
    if (suspended) awaiting.resume();
  }
};

bool BufferedBelow::await_ready() {
  outcome_ = link_->sendQueueNow(bytes_);
  return outcome_.has_value();
}

bool BufferedBelow::await_suspend(std::coroutine_handle<> awaiting) {
  wait_ = std::make_shared<Wait>();
  wait_->awaiting = awaiting;
  // The link outlives the wait: this awaiter holds it until the coroutine resumes.
  PeerLink* link = link_.get();
  wait_->ticket = link->waitForSendQueue(bytes_, [wait = wait_, link] {
    if (!wait->outcome) wait->finish(link->sendQueueClosed() ? SendQueueWait::Closed : SendQueueWait::Below);
  });
  if (wait_->outcome) return false;  // it drained meanwhile
  if (within_) {
    wait_->deadline = Timer::after(*within_, [weak = std::weak_ptr<Wait>(wait_), link] {
      auto wait = weak.lock();
      if (!wait || wait->outcome) return;
      link->withdrawSendQueueWait(wait->ticket);
      wait->finish(SendQueueWait::TimedOut);
    });
  }
  wait_->suspended = true;
  return true;
}

SendQueueWait BufferedBelow::await_resume() const { return outcome_ ? *outcome_ : *wait_->outcome; }

}  // namespace tessaryn::client
