// The password-encrypted key file blob: 16 bytes of salt, 12 of nonce, then
// the ChaCha20-Poly1305 encryption of the 32-byte identity seed under
// Argon2id(password, salt). Salt and nonce are new on every write.
#pragma once

#include <string_view>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"
#include "core/identity/identity.hpp"

namespace tessaryn::identity {

inline constexpr std::size_t kKeyFileSize = 16 + 12 + 32 + 16;

// "argon2 key derive failed: " or "encrypt key failed: " and the library's text.
Result<crypto::Bytes> seal_key_file(const Identity& identity, std::string_view password);

// "encrypted key blob too short", "argon2 key derive failed: ",
// "wrong password or corrupted key file", "decrypted key has wrong length".
Result<Identity> open_key_file(crypto::ByteView blob, std::string_view password);

}  // namespace tessaryn::identity
