// The reaction commands: one row per emoji that one peer put on one message.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_reaction_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
