// The sealed contact data of contact rows: a sealed box under the
// contact-data key of the unlocked identity. Callers pass the identity they
// hold under the identity lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/result.hpp"
#include "core/identity/identity.hpp"

namespace tessaryn::crypto {

Result<std::vector<uint8_t>> seal_contact_data(const Identity& identity, std::string_view text);

// Errors of opening a box, or "invalid UTF-8 in decrypted contact data: " and
// the decoder's text.
Result<std::string> open_contact_data(const Identity& identity, std::span<const uint8_t> sealed);

}  // namespace tessaryn::crypto
