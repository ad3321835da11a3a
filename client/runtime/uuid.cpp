// Version-4 UUIDs from the operating system's randomness.
#include "client/runtime/uuid.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace tessaryn::client {

// Fills 16 bytes from libsodium's generator, overwrites the version and variant bits, and prints
// the bytes as lower-case hex with hyphens; the process aborts if libsodium cannot initialise.
std::string random_uuid() {
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace tessaryn::client
