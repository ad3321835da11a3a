// The sealed box, the one symmetric envelope of the system: a fresh 12-byte
// nonce followed by the ChaCha20-Poly1305 ciphertext and tag, with no header
// and no associated data. Only the key differs between its uses.
#pragma once

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"

namespace tessaryn::crypto {

inline constexpr std::size_t kSealedBoxOverhead = 12 + 16;

// "encrypt failed: " and the cipher's text on failure.
Result<Bytes> seal(const Key32& key, ByteView plaintext);
// "ciphertext too short (missing nonce)" for 11 bytes or fewer,
// "decrypt failed: " and the cipher's text when the box is not authentic.
Result<SecretBytes> open(const Key32& key, ByteView box);

}  // namespace tessaryn::crypto
