// The health request; see server_health.hpp.
#include "client/discovery/server_health.hpp"

#include "client/discovery/http_get.hpp"
#include "client/runtime/logger.hpp"
#include "core/app/bounded_json.hpp"

namespace tessaryn::client {
namespace {

// Covers a body that isn't an object, a missing key and a value that isn't a number alike, so an
// unexpected JSON shape never becomes an error.
double number_or(const Json& body, const char* key, double fallback) {
  if (!body.is_object()) return fallback;
  auto it = body.find(key);
  return it != body.end() && it->is_number() ? it->get<double>() : fallback;
}

Result<ServerHealth> read_health(const Result<HttpResponse>& response) {
  // Checked from the outside in: the request itself, then the status, then the body. The first
  // failure supplies the error text that check_health logs.
  if (!response) return fail(response.error());
  if (!response->ok()) return fail("status " + std::to_string(response->status));
  auto body = parse_bounded_json(response->body);
  if (!body) return fail(body.error());
  // A body of {} therefore still counts as healthy, with 1 node and 0 peers.
  return ServerHealth{number_or(*body, "nodes", 1), number_or(*body, "peers", 0)};
}

}  // namespace

std::string health_url(const std::string& serverUrl) {
  const bool secure = serverUrl.starts_with("wss://");
  const std::size_t rest = secure ? 6 : serverUrl.starts_with("ws://") ? 5 : 0;
  std::string host = serverUrl.substr(rest);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return (secure ? "https://" : "http://") + host + "/health";
}

// The URL is taken by value so that the coroutine owns it; log is only a reference and must
// outlive the request.
Task<Result<ServerHealth>> check_health(std::string serverUrl, Logger& log,
                                        std::chrono::milliseconds timeout) {
  auto response = co_await http_get(health_url(serverUrl), timeout);
  auto health = read_health(response);
  if (!health) log.discovery.warn("Health check failed", health.error());
  co_return health;
}

}  // namespace tessaryn::client
