// Sealing and opening of the sealed box; see sealed_box.hpp.
#include "core/crypto/sealed_box.hpp"

#include "core/crypto/primitives.hpp"

namespace tessaryn::crypto {

// Sealing draws a random nonce and stores it in front of the ciphertext, so opening needs only the
// key and the box: 5 bytes of plaintext become 12 + 5 + 16 = 33.
Result<Bytes> seal(const Key32& key, ByteView plaintext) {
  const Nonce12 nonce = random_array<12>();
  auto ciphertext = aead_encrypt(key, nonce, plaintext);
  if (!ciphertext) return prefixed("encrypt failed: ", ciphertext);
  Bytes box(nonce.begin(), nonce.end());
  box.insert(box.end(), ciphertext->begin(), ciphertext->end());
  return box;
}

Result<SecretBytes> open(const Key32& key, ByteView box) {
  Nonce12 nonce;
  // Boxes of 12 to 27 bytes pass this check and are refused by aead_decrypt, having no room for a
  // tag.
  if (box.size() < nonce.size()) return fail("ciphertext too short (missing nonce)");
  std::copy_n(box.begin(), nonce.size(), nonce.begin());
  auto plaintext = aead_decrypt(key, nonce, box.subspan(nonce.size()));
  if (!plaintext) return prefixed("decrypt failed: ", plaintext);
  return plaintext;
}

}  // namespace tessaryn::crypto
