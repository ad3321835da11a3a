// Random UUIDs (version 4, lower-case, hyphenated): names that carry no time
// and no order, such as the IDs of shared directories.
#pragma once

#include <string>

namespace tessaryn::client {

std::string random_uuid();

}  // namespace tessaryn::client
