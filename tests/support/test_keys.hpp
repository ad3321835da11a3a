// An Ed25519 key pair made for a test, standing in for an identity: its
// public key in hex is the peer ID, and it signs challenge nonces.
#pragma once

#include <sodium.h>

#include <array>
#include <string>

namespace tessaryn::test {

class TestKeyPair {
 public:
  TestKeyPair();
  ~TestKeyPair() { sodium_memzero(secret_.data(), secret_.size()); }
  TestKeyPair(const TestKeyPair&) = delete;
  TestKeyPair& operator=(const TestKeyPair&) = delete;

  const std::string& peerId() const { return peer_id_; }
  // Signs the bytes the hex text stands for; 128 lower-case hex characters.
  std::string signHex(const std::string& hex) const;

 private:
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::string peer_id_;
};

std::string to_hex(const unsigned char* data, std::size_t size);

}  // namespace tessaryn::test
