// libsodium and libargon2 calls behind the wrapper of primitives.hpp.
#include "core/crypto/primitives.hpp"

#include <argon2.h>

#include "core/app/panic.hpp"

namespace tessaryn::crypto {
namespace {

// Each function hands fixed-size buffers to one library call and returns the filled result, so a
// key or digest length is settled by its type. The libsodium functions run ready() first, directly
// or through hmac_sha256, which HKDF is built on; argon2id uses the other library and skips it.
// Failures that input can cause come back as a Result or false, while a broken setup or an
// oversized HKDF request panics. These three costs are inputs of the Argon2id hash: changing one
// makes the same password and salt give another key.
constexpr std::uint32_t kArgonMemoryKiB = 19456;
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;

// libsodium picks its implementations and seeds its generator here; every
// entry point goes through it so no caller has to remember.
void ready() {
  // A function-local static is initialised once even when threads race here. sodium_init returns 0
  // the first time, 1 if the library was already set up and -1 on failure, hence the test for >=
  // 0.
  static const bool initialised = sodium_init() >= 0;
  if (!initialised) panic("libsodium could not be initialised");
}

}  // namespace

void random_fill(std::span<std::uint8_t> out) {
  ready();
  randombytes_buf(out.data(), out.size());
}

Digest32 sha256(ByteView message) {
  ready();
  Digest32 out;
  crypto_hash_sha256(out.data(), message.data(), message.size());
  return out;
}

Digest64 sha512(ByteView message) {
  ready();
  Digest64 out;
  crypto_hash_sha512(out.data(), message.data(), message.size());
  return out;
}

Digest64 blake2b512(ByteView message) {
  ready();
  Digest64 out;
  // The output length is itself an input of BLAKE2b, so a 32-byte digest would not be the first
  // half of this one.
  crypto_generichash(out.data(), out.size(), message.data(), message.size(), nullptr, 0);
  return out;
}

Digest32 hmac_sha256(ByteView key, ByteView message) {
  ready();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, message.data(), message.size());
  Digest32 out;
  crypto_auth_hmacsha256_final(&state, out.data());
  // The state is derived from the key, so it is wiped before the stack space is reused.
  sodium_memzero(&state, sizeof state);
  return out;
}

void hkdf_sha256(ByteView salt, ByteView input_key, ByteView info, std::span<std::uint8_t> out) {
  constexpr std::size_t kHash = crypto_auth_hmacsha256_BYTES;
  // The block counter is a single byte starting at 1, so 255 blocks of 32 bytes, 8160 bytes, is
  // the most it can number without wrapping.
  if (out.size() > 255 * kHash) panic("HKDF output longer than 255 blocks");
  const ByteArray<kHash> zero_salt{};
  Secret<kHash> prk;
  {
    // Extract step: the salt is the HMAC key and the input key is the message. The plain digest is
    // wiped once its value sits in the Secret.
    Digest32 extracted = hmac_sha256(salt.empty() ? ByteView(zero_salt) : salt, input_key);
    prk = Secret<kHash>::copy_of(extracted);
    sodium_memzero(extracted.data(), extracted.size());
  }
  Secret<kHash> block;
  std::size_t block_size = 0;
  Bytes input;
  // Expand step: block n is the HMAC of block n-1, info and the byte n. For 42 bytes of output,
  // round 1 copies 32 and round 2 copies the remaining 10.
  for (std::size_t done = 0, counter = 1; done < out.size(); ++counter) {
    // block_size is 0 in the first round, so the first input holds only info and the counter.
    input.assign(block.data(), block.data() + block_size);
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(static_cast<std::uint8_t>(counter));
    Digest32 t = hmac_sha256(prk.span(), input);
    block = Secret<kHash>::copy_of(t);
    sodium_memzero(t.data(), t.size());
    block_size = kHash;
    const std::size_t take = std::min(kHash, out.size() - done);
    std::copy_n(block.data(), take, out.data() + done);
    done += take;
  }
  // The input buffer still holds the previous output block, which is key material; it is empty
  // only when no output was asked for.
  if (!input.empty()) sodium_memzero(input.data(), input.size());
}

Key32 hkdf_sha256_key(ByteView input_key, std::string_view info) {
  Key32 key;
  hkdf_sha256({}, input_key, bytes_of(info), key.span());
  return key;
}

Ed25519KeyPair ed25519_from_seed(const Seed32& seed) {
  ready();
  Ed25519KeyPair pair;
  crypto_sign_ed25519_seed_keypair(pair.public_key.data(), pair.signing_key.data(), seed.data());
  return pair;
}

Signature64 ed25519_sign(const SigningKey64& signing_key, ByteView message) {
  ready();
  Signature64 signature;
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(), signing_key.data());
  return signature;
}

Result<void> ed25519_check_public_key(const PublicKey32& public_key) {
  ready();
  // This refuses non-canonical encodings, points off the curve, points of small order and points
  // outside the main subgroup.
  if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1) {
    return fail("not a canonical point of the main subgroup");
  }
  return {};
}

bool ed25519_verify(const PublicKey32& public_key, ByteView message, const Signature64& signature) {
  ready();
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                             public_key.data()) == 0;
}

PublicKey32 x25519_base(const Key32& scalar) {
  ready();
  PublicKey32 out;
  crypto_scalarmult_curve25519_base(out.data(), scalar.data());
  return out;
}

Result<Key32> x25519(const Key32& scalar, const PublicKey32& point) {
  ready();
  Key32 shared;
  if (crypto_scalarmult_curve25519(shared.data(), scalar.data(), point.data()) != 0) {
    return fail("point of small order");
  }
  return shared;
}

Result<Bytes> aead_encrypt(const Key32& key, const Nonce12& nonce, ByteView plaintext, ByteView aad) {
  ready();
  if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return fail("message too long");
  // Combined mode appends the tag to the ciphertext, so 5 bytes of plaintext give 21. The caller
  // must not repeat a nonce under the same key.
  Bytes out(plaintext.size() + kAeadTagSize);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                            aad.data(), aad.size(), nullptr, nonce.data(), key.data());
  out.resize(written);
  return out;
}

Result<SecretBytes> aead_decrypt(const Key32& key, const Nonce12& nonce, ByteView ciphertext, ByteView aad) {
  ready();
  // Without this check the subtraction below would wrap around for inputs under 16 bytes. Exactly
  // 16 bytes is a bare tag and can open to an empty plaintext.
  if (ciphertext.size() < kAeadTagSize) return fail("authentication failed");
  SecretBytes out(ciphertext.size() - kAeadTagSize);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                ciphertext.size(), aad.data(), aad.size(), nonce.data(),
                                                key.data()) != 0) {
    return fail("authentication failed");
  }
  return out;
}

Result<Key32> argon2id(std::string_view password, ByteView salt) {
  Key32 out;
  const int rc =
      argon2_hash(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(), password.size(), salt.data(),
                  salt.size(), out.data(), out.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return out;
}

}  // namespace tessaryn::crypto
