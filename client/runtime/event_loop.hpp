// The client layer's single event thread: the default GLib main context.
// Timers, completed native commands, network and media events all arrive
// here; client state is only touched on the thread iterating this context.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace tessaryn::client {

GMainContext* main_context();

// Queues fn to run on the main context at the next turn of the loop. Safe to
// call from any thread (worker, GStreamer or libsoup threads hop over here).
// An exception escaping fn is reported as a window error.
void post_to_main(std::function<void()> fn);

// Iterates the main context on the calling thread until done() holds or the
// limit has passed; answers done(). done() is checked at least every few
// milliseconds, so a condition that another thread makes true is seen without
// waiting for an event. For the application's own loop, tests and benchmarks.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Iterates the main context for the whole duration (to let events settle, or
// to see that nothing arrives).
void run_for(std::chrono::milliseconds duration);

// Runs the loop until every spawned task has finished (bounded by limit).
bool drain(std::chrono::milliseconds limit);

}  // namespace tessaryn::client
