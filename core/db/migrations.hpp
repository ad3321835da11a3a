// Schema migrations: brings a database file of any older version up to the
// latest one, and makes the messages table replicated when the
// change-tracking extension is loaded.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/app/guarded.hpp"
#include "core/app/result.hpp"
#include "core/db/connection.hpp"

namespace tessaryn::db {

inline constexpr uint32_t kLatestVersion = 23;

struct Migration {
  uint32_t version;
  std::string_view name;
  // Empty for the one migration that runs a function of its own (v17).
  std::string_view sql;
};

std::span<const Migration> migration_list();

Result<uint32_t> get_version(Connection& conn);
Result<void> run(Connection& conn);
Result<void> migrate_v17_delivered(Connection& conn);
Result<void> run_crr(Connection& conn);
Result<void> finalize_crr(Guarded<Connection>& database);

}  // namespace tessaryn::db
