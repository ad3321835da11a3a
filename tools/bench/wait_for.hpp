// Runs a client task on the main loop until it finishes (at most five
// minutes), for benchmarks that time the stores outside any session.
#pragma once

#include <chrono>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/task.hpp"

namespace tessaryn::bench {

template <class T>
void wait_for(client::Task<T> task) {
  bool done = false;
  auto runner = [](client::Task<T> inner, bool& flag) -> client::Task<void> {
    co_await inner;
    flag = true;
  };
  client::spawn(runner(std::move(task), done));
  client::run_until([&] { return done; }, std::chrono::minutes(5));
}

}  // namespace tessaryn::bench
