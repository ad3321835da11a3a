// Closed links stop their pipelines a moment later, from the main loop. Let
// that happen before the test process exits, so no streaming thread (with
// the TLS library's per-thread state) outlives the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "client/runtime/event_loop.hpp"

namespace {

class LetClosedLinksStop : public ::testing::Environment {
 public:
  void TearDown() override { tessaryn::client::run_for(std::chrono::milliseconds(600)); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LetClosedLinksStop);

// Even so, a pooled streaming thread can still hold TLS state when the
// process exits, and the TLS library's exit-time clean-up then crashed the
// process after its tests had passed. The process is ending anyway: skip
// that clean-up. It has to be asked for before the library first starts.
[[maybe_unused]] const bool kNoTlsCleanupAtExit = [] {
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_GLOBAL);
  if (!crypto) return false;
  constexpr std::uint64_t kInitNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
  using Init = int (*)(std::uint64_t, const void*);
  auto init = reinterpret_cast<Init>(dlsym(crypto, "OPENSSL_init_crypto"));
  return init != nullptr && init(kInitNoAtExit, nullptr) == 1;
}();

}  // namespace
