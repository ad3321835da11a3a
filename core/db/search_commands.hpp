// The message search index: indexing a message's plaintext and full-text
// search over it with highlighted snippets.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_search_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
