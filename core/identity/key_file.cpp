// Writing and opening the key file blob; see key_file.hpp.
#include "core/identity/key_file.hpp"

#include "core/crypto/primitives.hpp"

namespace tessaryn::identity {
namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;

}  // namespace

Result<crypto::Bytes> seal_key_file(const Identity& identity, std::string_view password) {
  const auto salt = crypto::random_array<kSaltSize>();
  // The salt feeds the derivation, so it has to be stored in the blob for open_key_file to get the
  // same key back.
  auto key = crypto::argon2id(password, salt);
  if (!key) return prefixed("argon2 key derive failed: ", key);
  const auto nonce = crypto::random_array<kNonceSize>();
  auto ciphertext = crypto::aead_encrypt(*key, nonce, identity.seed().span());
  if (!ciphertext) return prefixed("encrypt key failed: ", ciphertext);
  // The resulting layout is salt at bytes 0 to 15, nonce at 16 to 27, and ciphertext with its tag
  // from 28 to 75.
  crypto::Bytes blob(salt.begin(), salt.end());
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), ciphertext->begin(), ciphertext->end());
  return blob;
}

Result<Identity> open_key_file(crypto::ByteView blob, std::string_view password) {
  // Guards the fixed-size slices below: 27 bytes are refused, 28 are enough to cut out salt and
  // nonce.
  if (blob.size() < kSaltSize + kNonceSize) return fail("encrypted key blob too short");
  auto key = crypto::argon2id(password, blob.first(kSaltSize));
  if (!key) return prefixed("argon2 key derive failed: ", key);
  crypto::Nonce12 nonce;
  std::copy_n(blob.begin() + kSaltSize, kNonceSize, nonce.begin());
  auto seed = crypto::aead_decrypt(*key, nonce, blob.subspan(kSaltSize + kNonceSize));
  // Authentication fails the same way for a wrong key and for altered bytes, hence one message for
  // both.
  if (!seed) return fail("wrong password or corrupted key file");
  // The span below reads exactly 32 bytes whatever the vector holds.
  if (seed->size() != crypto::Seed32::size()) return fail("decrypted key has wrong length");
  return Identity::from_seed(crypto::Seed32::copy_of(std::span<const std::uint8_t, 32>(seed->data(), 32)));
}

}  // namespace tessaryn::identity
