// Minisign-compatible Ed25519 signatures: reading a public key and checking a
// detached signature file over some content. Both signature forms are taken:
// "Ed" signs the content itself, "ED" its BLAKE2b-512 digest. A signature
// counts only when its key ID is the key's, the content signature holds and
// the second signature, over the first one and the trusted comment, holds too.
#pragma once

#include <string>
#include <string_view>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"

namespace tessaryn::crypto {

using KeyId8 = ByteArray<8>;

struct MinisignPublicKey {
  KeyId8 keyId;
  PublicKey32 key;
};

// The key line (Base64 of "Ed", the key ID and the key), a whole public-key
// file (a comment line, then the key line), or that file in Base64.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text);

// `signature_file`: "untrusted comment: …", the Base64 signature line,
// "trusted comment: …", the Base64 line of the comment's signature.
Result<void> minisign_verify(const MinisignPublicKey& key, std::string_view content,
                             std::string_view signature_file);

}  // namespace tessaryn::crypto
