// The health of the default discovery server, asked once by the setup page:
// an HTTP GET of its "/health" address with a time-out, answering
// {"nodes", "peers"} (1 and 0 when the reply leaves them out) or an error.
#pragma once

#include <string>
#include <string_view>

#include "client/runtime/task.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

// "ws://h:1" → "http://h:1/health", "wss://h" → "https://h/health"; an error
// for any other scheme.
Result<std::string> health_address(std::string_view server_url);

client::Task<Result<Json>> discovery_health(Json args);

}  // namespace tessaryn
