// Username-derived identities and verifiers; see credential.hpp.
#include "core/identity/credential.hpp"

#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"

namespace tessaryn::identity {
namespace {

// The product name in lower case, the word that also begins preference keys.
constexpr std::string_view kProductName = "tessaryn";

}  // namespace

Result<Identity> derive_identity(std::string_view username, std::string_view password) {
  std::string salt;
  salt.append(kProductName).append(":").append(username);
  auto seed = crypto::argon2id(password, crypto::bytes_of(salt));
  if (!seed) return prefixed("argon2 derive failed: ", seed);
  return Identity::from_seed(*seed);
}

std::string verifier_of(const Identity& identity) {
  return crypto::to_hex(crypto::sha256(identity.public_key()));
}

}  // namespace tessaryn::identity
