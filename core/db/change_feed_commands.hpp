// The replicated change feed: this database's site ID, the changes a peer
// has not seen, merging a peer's changes, and how far each peer's changes
// were taken.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_change_feed_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
