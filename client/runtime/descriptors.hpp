// How many more file descriptors this process may open before it reaches its
// limit. Each peer link takes about fourteen, so new links stop well before
// the limit and the links already open keep working.
#pragma once

#include <cstddef>

namespace tessaryn::client {

// The soft limit less the descriptors open now; none left when unknown.
std::size_t free_descriptors();

}  // namespace tessaryn::client
