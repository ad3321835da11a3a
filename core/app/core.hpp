// The two managed states of the native core and what the crash hook needs.
// Commands receive a Core and take DbState before IdentityState, never the
// other way round.
#pragma once

#include <filesystem>
#include <optional>

#include "core/app/guarded.hpp"
#include "core/db/connection.hpp"
#include "core/identity/identity.hpp"

namespace tessaryn {

using DbState = Guarded<db::Connection>;
using IdentityState = Guarded<std::optional<Identity>>;

struct Core {
  DbState db;
  IdentityState identity;
  std::filesystem::path db_path;
};

}  // namespace tessaryn
