// OrderedWrites: a queue of write steps that run one after another, each
// started only when the one before has ended. Writes whose commands take
// different worker lanes (encrypt on a worker, store on the database lane)
// otherwise reach the database in any order. The queue outlives its owner,
// so writes queued before the owner goes still run.
#pragma once

#include <deque>
#include <memory>

#include "client/runtime/task.hpp"

namespace tessaryn::client {

class OrderedWrites {
 public:
  // Runs `step` after every step queued before it.
  void add(Task<void> step);

 private:
  struct Queue {
    std::deque<Task<void>> pending;
    bool running = false;
  };
  static Task<void> drain(std::shared_ptr<Queue> queue);

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace tessaryn::client
