// Credentials to identities: the username-derived identity (Argon2id of the
// password, salted with the product name, a colon and the username exactly as
// given) and the verifier that tells a wrong password apart without storing
// any key.
#pragma once

#include <string>
#include <string_view>

#include "core/app/result.hpp"
#include "core/identity/identity.hpp"

namespace tessaryn::identity {

// "argon2 derive failed: " and the library's text on failure.
Result<Identity> derive_identity(std::string_view username, std::string_view password);

// SHA-256 of the public key as 64 lower-case hexadecimal characters.
std::string verifier_of(const Identity& identity);

}  // namespace tessaryn::identity
