// The cryptography commands: the sealed box under pairwise, group and at-rest
// keys, signatures over key material, and new group keys. Byte strings cross
// as hexadecimal text.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::crypto {

void register_crypto_commands(CommandRegistry& registry);

}  // namespace tessaryn::crypto
