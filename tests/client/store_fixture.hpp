// The stores wired together as the session wires them, on preferences in a
// temporary folder, and bulk message rows written straight into the core's
// database for large fixtures.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "client/runtime/preferences.hpp"
#include "client/stores/contact_store.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/message_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "client/stores/reaction_store.hpp"
#include "tests/client/in_process_core.hpp"

namespace tessaryn::test {

struct StoreSet {
  // Without a core every command call fails (as outside the application).
  explicit StoreSet(std::chrono::milliseconds expiry_interval = client::kExpirySweepInterval);
  explicit StoreSet(InProcessCore& core,
                    std::chrono::milliseconds expiry_interval = client::kExpirySweepInterval);

  TempDir dir;
  client::Preferences prefs{dir / "preferences.json"};
  client::MetricsStore metrics{prefs};
  client::ReactionStore reactions;
  client::GroupStore groups;
  client::ContactStore contacts;
  client::MessageStore messages;
};

// Inserts count messages from sender to recipient with the given delivery
// status in one transaction; answers their IDs, ascending.
std::vector<std::string> insert_message_rows(InProcessCore& core, int count, const std::string& sender,
                                             const std::string& recipient, int status);

}  // namespace tessaryn::test
