// The message commands: storing, listing, editing and deleting chat messages,
// their delivery status, and the list of deleted message IDs.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_message_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
