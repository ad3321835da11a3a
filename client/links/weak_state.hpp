// How GStreamer threads reach state shared with the main context: signal
// handlers carry a weak reference to it, and work posted from them runs on
// the main context only while the state is alive and not closed.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tessaryn::client {

// State needs `queue` (a MainContextQueue) and `closed`.
template <class State, class Fn>
void post_to_main(const std::weak_ptr<State>& weak, Fn fn) {
  auto state = weak.lock();
  if (!state) return;
  state->queue->post([weak, fn = std::move(fn)]() mutable {
    if (auto s = weak.lock(); s && !s->closed) fn(*s);
  });
}

// The handler receives the signal's arguments and then a std::weak_ptr<State>* as user data.
template <class State, class Handler>
gulong connect_weak(gpointer instance, const char* signal, Handler handler,
                    const std::weak_ptr<State>& weak) {
  using Weak = std::weak_ptr<State>;
  return g_signal_connect_data(
      instance, signal, G_CALLBACK(handler), new Weak(weak),
      [](gpointer box, GClosure*) { delete static_cast<Weak*>(box); }, GConnectFlags(0));
}

}  // namespace tessaryn::client
