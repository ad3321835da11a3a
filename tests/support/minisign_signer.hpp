// A minisign signer for tests, written on libsodium alone so that it shares
// nothing with the verifier it checks: a fresh key pair with a random key ID,
// its public key in the forms a setting takes, and signature files in both
// forms ("Ed" over the content, "ED" over its BLAKE2b-512 digest).
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace tessaryn::test {

class MinisignSigner {
 public:
  MinisignSigner();
  ~MinisignSigner() { sodium_memzero(secret_.data(), secret_.size()); }
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // "untrusted comment: …" and the key line.
  std::string publicKeyFile() const;
  std::string publicKeyLine() const;
  // The whole public-key file in Base64.
  std::string publicKeySetting() const;

  enum class Form { Legacy, Prehashed };
  std::string sign(std::string_view content, Form form = Form::Prehashed,
                   std::string_view trustedComment = "timestamp:1765843200\tfile:latest.json") const;

 private:
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, 8> keyId_{};
};

// Standard Base64 with padding.
std::string base64_of(const void* data, std::size_t size);

}  // namespace tessaryn::test
