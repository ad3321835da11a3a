// Closed links stop their pipelines a moment later, from the main loop. Let
// that happen before the test process exits, so no streaming thread (with
// the TLS library's per-thread state) outlives the tests.
#include <gtest/gtest.h>

#include "client/runtime/event_loop.hpp"

namespace {

class LetClosedLinksStop : public ::testing::Environment {
 public:
  void TearDown() override { tessaryn::client::run_for(std::chrono::milliseconds(600)); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LetClosedLinksStop);

}  // namespace
