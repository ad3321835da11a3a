// The identity commands: what the disk holds, setup, unlock, migration of the
// legacy key file, rotation, the identity's public record, display name and
// reset.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::identity {

void register_identity_commands(CommandRegistry& registry);

}  // namespace tessaryn::identity
