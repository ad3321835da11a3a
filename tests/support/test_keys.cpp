// Test key pairs over libsodium; see test_keys.hpp.
#include "tests/support/test_keys.hpp"

#include <stdexcept>
#include <vector>

namespace tessaryn::test {

// Wraps libsodium's signing calls so that keys, messages and signatures cross the interface as hex
// text. The conversion needs room for a terminating NUL, which is dropped again: 32 bytes use a
// 65-character buffer and give 64 characters.
std::string to_hex(const unsigned char* data, std::size_t size) {
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, size);
  hex.pop_back();
  return hex;
}

TestKeyPair::TestKeyPair() {
  // sodium_init returns 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  crypto_sign_keypair(pk.data(), secret_.data());
  peer_id_ = to_hex(pk.data(), pk.size());
}

std::string TestKeyPair::signHex(const std::string& hex) const {
  std::vector<unsigned char> bytes(hex.size() / 2);
  size_t len = 0;
  // With no end pointer given, libsodium rejects text it cannot consume whole, so "abc" throws.
  if (sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0)
    throw std::runtime_error("not hex: " + hex);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, bytes.data(), len, secret_.data());
  return to_hex(sig.data(), sig.size());
}

}  // namespace tessaryn::test
