// The unlocked identity held in IdentityState while the process runs: the
// Ed25519 key pair built from the 32-byte identity seed and the X25519
// agreement key pair derived from it. Its secrets wipe themselves when the
// identity is dropped or replaced.
#pragma once

#include <string>

#include "core/crypto/bytes.hpp"

namespace tessaryn {

class Identity {
 public:
  static Identity from_seed(const crypto::Seed32& seed);

  const crypto::PublicKey32& public_key() const { return public_key_; }
  // The Peer ID: the public key as 64 lower-case hexadecimal characters.
  std::string peer_id() const;
  const crypto::Seed32& seed() const { return seed_; }
  // The first half of SHA-512 of the seed, unclamped.
  const crypto::Key32& agreement_secret() const { return agreement_secret_; }
  const crypto::PublicKey32& agreement_public_key() const { return agreement_public_key_; }

  crypto::Signature64 sign(crypto::ByteView message) const;

 private:
  Identity() = default;
  crypto::SigningKey64 signing_key_;
  crypto::PublicKey32 public_key_{};
  crypto::Seed32 seed_;
  crypto::Key32 agreement_secret_;
  crypto::PublicKey32 agreement_public_key_{};
};

}  // namespace tessaryn
