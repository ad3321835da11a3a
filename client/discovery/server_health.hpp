// The health of the default discovery server, asked by the set-up screen
// before any identity exists: GET /health on its http(s) address.
#pragma once

#include <chrono>
#include <string>

#include "client/runtime/task.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class Logger;

struct ServerHealth {
  double nodes = 1;  // discovery servers in the federation
  double peers = 0;  // peers online
};

// "ws://host:port" → "http://host:port/health" ("wss" → "https").
std::string health_url(const std::string& serverUrl);

// Any failure (no connection, a status that is not success, a body that is
// not JSON) is logged as "Health check failed" and answered as an error:
// offline.
Task<Result<ServerHealth>> check_health(std::string serverUrl, Logger& log,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tessaryn::client
