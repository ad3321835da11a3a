// The test signer; see minisign_signer.hpp.
#include "tests/support/minisign_signer.hpp"

#include <stdexcept>
#include <vector>

namespace tessaryn::test {

// A throwaway key pair signs content in the minisign text format. Binary records of algorithm
// letters, key ID and key or signature are assembled in vectors and then encoded by base64_of. The
// same key ID goes into the public key and each signature, which lets a verifier match them.
std::string base64_of(const void* data, std::size_t size) {
  // The macro counts the terminating NUL: 42 bytes need 56 characters, so the buffer holds 57 and
  // is cut back to 56 below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignSigner::MinisignSigner() {
  // A result of 1 means the library was already initialised, so only negative values are errors.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(keyId_.data(), keyId_.size());
}

std::string MinisignSigner::publicKeyLine() const {
  // The record is 2 + 8 + 32 = 42 bytes. Its letters stay "Ed" for both signature forms.
  std::vector<unsigned char> line{'E', 'd'};
  line.insert(line.end(), keyId_.begin(), keyId_.end());
  line.insert(line.end(), public_.begin(), public_.end());
  return base64_of(line.data(), line.size());
}

std::string MinisignSigner::publicKeyFile() const {
  return "untrusted comment: minisign public key for tests\n" + publicKeyLine() + "\n";
}

std::string MinisignSigner::publicKeySetting() const {
  const std::string file = publicKeyFile();
  return base64_of(file.data(), file.size());
}

std::string MinisignSigner::sign(std::string_view content, Form form, std::string_view trustedComment) const {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(content.data());
  std::size_t length = content.size();
  if (form == Form::Prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, length, nullptr, 0);
    // From here on the digest stands in for the content, so one signing call serves both forms.
    message = digest.data();
    length = digest.size();
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message, length, secret_.data());

  const unsigned char algorithm = form == Form::Prehashed ? 'D' : 'd';
  // This record is 2 + 8 + 64 = 74 bytes, or 100 Base64 characters ending in one "=".
  std::vector<unsigned char> line{'E', algorithm};
  line.insert(line.end(), keyId_.begin(), keyId_.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // The second signature covers the first signature's raw bytes followed by the trusted comment,
  // so changing either one invalidates it.
  std::vector<unsigned char> global(signature.begin(), signature.end());
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), secret_.data());

  return "untrusted comment: signature from a test key\n" + base64_of(line.data(), line.size()) +
         "\ntrusted comment: " + std::string(trustedComment) + "\n" +
         base64_of(globalSignature.data(), globalSignature.size()) + "\n";
}

}  // namespace tessaryn::test
