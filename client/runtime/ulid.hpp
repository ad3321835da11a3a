// ULIDs: 26 characters of Crockford base-32, the first 10 encoding the
// creation time in milliseconds. IDs made in the same millisecond by this
// process keep increasing, so lists ordered by ID keep creation order.
#pragma once

#include <cstdint>
#include <string>

namespace tessaryn::client {

std::string make_ulid();
std::string make_ulid(std::int64_t time_ms);

}  // namespace tessaryn::client
