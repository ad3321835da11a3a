// Building an identity from its seed; see identity.hpp.
#include "core/identity/identity.hpp"

#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"

namespace tessaryn {

Identity Identity::from_seed(const crypto::Seed32& seed) {
  Identity identity;
  auto pair = crypto::ed25519_from_seed(seed);
  // Moves the signing key out of the pair rather than copying it, so one fewer copy of the secret
  // is made.
  identity.signing_key_ = std::move(pair.signing_key);
  identity.public_key_ = pair.public_key;
  identity.seed_ = seed;
  crypto::Digest64 digest = crypto::sha512(seed.span());
  // The upper 32 of the 64 digest bytes go unused.
  identity.agreement_secret_ = crypto::Key32::copy_of(std::span<const std::uint8_t, 32>(digest.data(), 32));
  // The digest still contains the agreement secret, so it is cleared by hand once that half is
  // copied out.
  sodium_memzero(digest.data(), digest.size());
  identity.agreement_public_key_ = crypto::x25519_base(identity.agreement_secret_);
  return identity;
}

std::string Identity::peer_id() const { return crypto::to_hex(public_key_); }

crypto::Signature64 Identity::sign(crypto::ByteView message) const {
  return crypto::ed25519_sign(signing_key_, message);
}

}  // namespace tessaryn
