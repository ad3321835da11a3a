// The native commands a bridge client may not call: those that write what
// the session's stores hold in memory. A page or script that wrote them
// directly would leave the stores (and the peers) out of step, so the bridge
// answers each with an error naming what to call instead. Reads, identity
// commands, crypto, files, crash reports and backups stay open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaryn {

// The refusal for a store-owned write command, nothing for any other name.
std::optional<std::string> store_owned_refusal(std::string_view command);

}  // namespace tessaryn
