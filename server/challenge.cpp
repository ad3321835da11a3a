// Nonce generation and Ed25519 verification over libsodium; see challenge.hpp.
#include "server/challenge.hpp"

#include <sodium.h>

#include <array>
#include <cctype>

namespace tessaryn::discovery {
namespace {

// Issues random nonces as hex text and checks Ed25519 signatures over them. The array size fixes
// how long each hex input must be, and verification goes ahead only when key, nonce and signature
// have all been decoded in full. The signature covers the 32 decoded bytes, not their hex text.
template <std::size_t N>
bool decode_hex(std::string_view hex, std::array<unsigned char, N>& out) {
  if (hex.size() != 2 * N) return false;
  size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop at a non-hex character without reporting failure, so
  // the byte count and end position are checked as well.
  return sodium_hex2bin(out.data(), N, hex.data(), hex.size(), nullptr, &written, &end) == 0 &&
         written == N && end == hex.data() + hex.size();
}

}  // namespace

std::string make_challenge_nonce() {
  std::array<unsigned char, 32> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  // sodium_bin2hex also writes a terminating zero, so 32 bytes need 65 characters; the last one is
  // then removed.
  std::string hex(2 * nonce.size() + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), nonce.data(), nonce.size());
  hex.pop_back();
  return hex;
}

bool verify_challenge(std::string_view peer_id, std::string_view nonce_hex, std::string_view signature_hex) {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
  std::array<unsigned char, 32> nonce{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  if (!decode_hex(peer_id, key) || !decode_hex(nonce_hex, nonce) || !decode_hex(signature_hex, signature))
    return false;
  return crypto_sign_verify_detached(signature.data(), nonce.data(), nonce.size(), key.data()) == 0;
}

bool is_peer_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace tessaryn::discovery
