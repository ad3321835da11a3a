// The one JSON type of the core: insertion-ordered, because many results
// promise a fixed key order to their callers.
#pragma once

#include <nlohmann/json.hpp>

namespace tessaryn {
using Json = nlohmann::ordered_json;
}
