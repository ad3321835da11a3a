// The draining coroutine of OrderedWrites; see ordered_writes.hpp.
#include "client/runtime/ordered_writes.hpp"

namespace tessaryn::client {

void OrderedWrites::add(Task<void> step) {
  queue_->pending.push_back(std::move(step));
  // A drain already running finds the new step itself, as it looks at pending again after each
  // one.
  if (!queue_->running) spawn(drain(queue_));
}

// Static, with the queue passed by value: the frame shares ownership and needs no OrderedWrites
// object.
Task<void> OrderedWrites::drain(std::shared_ptr<Queue> queue) {
  queue->running = true;
  while (!queue->pending.empty()) {
    Task<void> step = std::move(queue->pending.front());
    queue->pending.pop_front();
    co_await step;
  }
  queue->running = false;
}

}  // namespace tessaryn::client
