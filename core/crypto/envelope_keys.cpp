// Derivation of the envelope keys; see envelope_keys.hpp.
#include "core/crypto/envelope_keys.hpp"

#include <string>

#include "core/crypto/primitives.hpp"

namespace tessaryn::crypto {

Result<Key32> pairwise_key(const Identity& local, const PublicKey32& remote_agreement_key,
                           std::string_view remote_peer_id) {
  auto shared = x25519(local.agreement_secret(), remote_agreement_key);
  if (!shared) return prefixed("invalid remote public key: ", shared);
  // Kept in a named string because the views below, and the references that std::minmax returns,
  // point into it.
  const std::string local_peer_id = local.peer_id();
  const std::string_view local_id = local_peer_id;
  // Ordering the IDs lets both peers build the same info: local "B" with remote "A" gives
  // "tessaryn-e2e:A:B" on either side.
  const auto [first, second] = std::minmax(local_id, remote_peer_id);
  std::string info = "tessaryn-e2e:";
  info.append(first).append(":").append(second);
  return hkdf_sha256_key(shared->span(), info);
}

Key32 at_rest_key(const Identity& identity) {
  Digest32 digest = sha256(identity.agreement_secret().span());
  Key32 key = Key32::copy_of(digest);
  // The digest is the key itself, so the plain array is wiped once copied.
  sodium_memzero(digest.data(), digest.size());
  return key;
}

Key32 contact_data_key(const Identity& identity) {
  return hkdf_sha256_key(identity.seed().span(), "tessaryn-contact-encryption-v1");
}

}  // namespace tessaryn::crypto
