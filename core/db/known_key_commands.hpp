// The known-key commands: the pinned X25519 agreement key and display name of
// each peer (trust on first use).
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_known_key_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
