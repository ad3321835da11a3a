// The threads that run native commands for the client layer: one ordered
// lane for database commands and a few parallel workers for the rest.
// Internal to the runtime; the client calls commands through `call`.
#pragma once

#include <functional>
#include <string_view>

namespace tessaryn::client {

// Runs job on a worker thread; the lane is chosen from the command name.
void run_on_worker(std::string_view command, std::function<void()> job);

}  // namespace tessaryn::client
