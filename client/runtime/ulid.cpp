// ULID generation, monotonic within one millisecond; see ulid.hpp.
#include "client/runtime/ulid.hpp"

#include <sodium.h>

#include <array>
#include <mutex>

#include "client/runtime/clock.hpp"

namespace tessaryn::client {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct Monotonic {
  std::mutex mutex;
  std::int64_t last_ms = -1;
  std::array<unsigned char, 10> random{};  // 80 bits
};

Monotonic& state() {
  static Monotonic shared;
  return shared;
}

// Adds 1 to the 80-bit big-endian number; false when it wrapped around.
bool increment(std::array<unsigned char, 10>& bytes) {
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it)
    if (++*it != 0) return true;
  return false;
}

}  // namespace

std::string make_ulid() { return make_ulid(now_ms()); }

std::string make_ulid(std::int64_t time_ms) {
  if (sodium_init() < 0) std::abort();
  Monotonic& s = state();
  std::lock_guard lock(s.mutex);
  bool fresh = time_ms > s.last_ms;
  if (!fresh) {
    time_ms = s.last_ms;
    if (!increment(s.random)) {
      ++time_ms;  // the millisecond's IDs are used up: borrow the next one
      fresh = true;
    }
  }
  if (fresh) randombytes_buf(s.random.data(), s.random.size());
  s.last_ms = time_ms;

  std::string out(26, '0');
  auto time = static_cast<std::uint64_t>(time_ms);
  for (int i = 9; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kAlphabet[time & 31];
    time >>= 5;
  }
  // 80 random bits as 16 characters of 5 bits, most significant first.
  for (int i = 0; i < 16; ++i) {
    const int bit = i * 5;
    unsigned value = 0;
    for (int b = 0; b < 5; ++b) {
      const int at = bit + b;
      value = (value << 1) | ((s.random[static_cast<std::size_t>(at / 8)] >> (7 - at % 8)) & 1u);
    }
    out[static_cast<std::size_t>(10 + i)] = kAlphabet[value];
  }
  return out;
}

}  // namespace tessaryn::client
