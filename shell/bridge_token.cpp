// Token generation from the system's secure random source; see bridge_token.hpp.
#include "shell/bridge_token.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tessaryn {

// Draws 32 random bytes, keeps them as 64 hexadecimal characters and compares candidates with that
// text. The raw bytes are wiped once encoded, so only the text remains.
BridgeToken BridgeToken::generate() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 2 * 32 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return BridgeToken(std::string(hex.data(), 2 * 32));
}

bool BridgeToken::matches(std::string_view candidate) const {
  // sodium_memcmp reads hex_.size() bytes from both sides, so the lengths must agree first.
  if (candidate.size() != hex_.size()) return false;
  return sodium_memcmp(candidate.data(), hex_.data(), hex_.size()) == 0;
}

}  // namespace tessaryn
