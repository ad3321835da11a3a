// The contact commands. Display name, status and direction of a contact are
// stored only sealed with the contact-data cipher of the unlocked identity,
// so the commands that read or write them need that identity.
#pragma once

#include "core/app/registry.hpp"

namespace tessaryn::db {

void register_contact_commands(CommandRegistry& registry);

}  // namespace tessaryn::db
