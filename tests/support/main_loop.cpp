// Bounded main-loop iteration for tests; see main_loop.hpp.
#include "tests/support/main_loop.hpp"

#include <glib.h>

namespace tessaryn::test {

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A short tick source keeps the blocking iteration from sleeping past the deadline.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = done();
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    reached = done();
  }
  g_source_remove(tick);
  return reached;
}

void run_for(std::chrono::milliseconds duration) {
  run_until([] { return false; }, duration);
}

}  // namespace tessaryn::test
