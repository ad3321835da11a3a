// The change-sync state kept per peer: the peer's change-tracking site and
// the last change version taken from it. Loaded at session start from
// db_get_cr_sync_states; the synchronisation handlers read and advance it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tessaryn::client {

struct CrSyncState {
  std::string siteId;
  std::int64_t lastSeenVersion = 0;
};

using CrSyncMap = std::map<std::string, CrSyncState>;

}  // namespace tessaryn::client
