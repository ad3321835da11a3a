// The proof a client gives that it holds the private key of the peer ID it
// registered: it signs a fresh random nonce with that Ed25519 key.
#pragma once

#include <string>
#include <string_view>

namespace tessaryn::discovery {

// 32 random bytes as 64 lower-case hex characters.
std::string make_challenge_nonce();

// True when signature_hex (128 hex characters) is a valid Ed25519 signature
// of the nonce's bytes under the key whose hex form is peer_id (64 hex characters).
bool verify_challenge(std::string_view peer_id, std::string_view nonce_hex, std::string_view signature_hex);

// 64 hex characters, either case: the form of a peer ID.
bool is_peer_id(std::string_view text);

}  // namespace tessaryn::discovery
