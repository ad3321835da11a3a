// Driving the thread-default GLib main context from a test: iterate until a
// condition holds or a deadline passes, so every wait is bounded.
#pragma once

#include <chrono>
#include <functional>

namespace tessaryn::test {

// True when done() became true before the timeout.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs the loop for the whole duration (to see that nothing arrives).
void run_for(std::chrono::milliseconds duration);

}  // namespace tessaryn::test
