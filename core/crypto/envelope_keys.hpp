// The keys of the sealed box, other than group keys which arrive as bytes:
// the pairwise key of two peers, the at-rest key and the contact-data key of
// the unlocked identity. Nothing caches them; every use derives afresh.
#pragma once

#include <string_view>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"
#include "core/identity/identity.hpp"

namespace tessaryn::crypto {

// HKDF-SHA256 of X25519(agreement secret, remote key) with info
// "tessaryn-e2e:" + smaller Peer ID + ":" + larger Peer ID, compared byte-wise.
Result<Key32> pairwise_key(const Identity& local, const PublicKey32& remote_agreement_key,
                           std::string_view remote_peer_id);

// SHA-256 of the agreement secret.
Key32 at_rest_key(const Identity& identity);

// HKDF-SHA256 of the identity seed with info "tessaryn-contact-encryption-v1".
Key32 contact_data_key(const Identity& identity);

}  // namespace tessaryn::crypto
