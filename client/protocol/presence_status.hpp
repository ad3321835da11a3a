// The presence statuses a peer announces in "presence": the local user's,
// and what a linked peer last said of itself.
#pragma once

namespace tessaryn::client {

inline constexpr const char* kStatusOnline = "online";
inline constexpr const char* kStatusAway = "away";

}  // namespace tessaryn::client
