// The one wrapper over libsodium and libargon2: randomness, SHA-2, BLAKE2b,
// HMAC and HKDF-SHA256, Ed25519, X25519, ChaCha20-Poly1305 (IETF) and Argon2id. No
// other file calls a crypto library directly; everything here takes and
// returns the fixed-size types of bytes.hpp.
#pragma once

#include <string>
#include <string_view>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"

namespace tessaryn::crypto {

// Operating-system randomness.
void random_fill(std::span<std::uint8_t> out);
template <std::size_t N>
ByteArray<N> random_array() {
  ByteArray<N> out;
  random_fill(out);
  return out;
}

Digest32 sha256(ByteView message);
Digest64 sha512(ByteView message);
// BLAKE2b with a 64-byte output and no key.
Digest64 blake2b512(ByteView message);
Digest32 hmac_sha256(ByteView key, ByteView message);

// HKDF-SHA256 (RFC 5869) filling `out` (at most 255 * 32 bytes); an empty
// salt stands for the all-zero salt of the standard.
void hkdf_sha256(ByteView salt, ByteView input_key, ByteView info, std::span<std::uint8_t> out);
Key32 hkdf_sha256_key(ByteView input_key, std::string_view info);

// Ed25519 (RFC 8032).
struct Ed25519KeyPair {
  SigningKey64 signing_key;
  PublicKey32 public_key;
};
Ed25519KeyPair ed25519_from_seed(const Seed32& seed);
Signature64 ed25519_sign(const SigningKey64& signing_key, ByteView message);
// Fails when the bytes are not the encoding of a usable curve point.
Result<void> ed25519_check_public_key(const PublicKey32& public_key);
bool ed25519_verify(const PublicKey32& public_key, ByteView message, const Signature64& signature);

// X25519 (RFC 7748); the scalar is clamped by the function itself.
PublicKey32 x25519_base(const Key32& scalar);
// Fails for a peer point of small order, whose shared secret would be all zeros.
Result<Key32> x25519(const Key32& scalar, const PublicKey32& point);

// ChaCha20-Poly1305, IETF variant (RFC 8439): ciphertext || 16-byte tag.
inline constexpr std::size_t kAeadTagSize = 16;
Result<Bytes> aead_encrypt(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView aad = {});
// Fails with the cipher's text when the tag does not verify.
Result<SecretBytes> aead_decrypt(const Key32& key, const Nonce12& nonce, ByteView ciphertext,
                                 ByteView aad = {});

// Argon2id v0x13 with the system's fixed cost: 19456 KiB, 2 passes, one
// lane, 32-byte output. Salts of any length of at least 8 bytes.
Result<Key32> argon2id(std::string_view password, ByteView salt);

}  // namespace tessaryn::crypto
