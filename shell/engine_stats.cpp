// The lag watch starts with the first call rather than with the process, so
// an engine nobody measures never wakes a hundred times a second.
#include "shell/engine_stats.hpp"

#include <fstream>
#include <memory>
#include <string>

#include "client/runtime/loop_lag.hpp"
#include "client/stores/metrics_store.hpp"
#include "shell/call_args.hpp"

namespace tessaryn {
namespace {

// VmRSS and VmHWM of this process, in KiB.
Json memory() {
  Json out = {{"rssKb", 0}, {"hwmKb", 0}};
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) out["rssKb"] = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) out["hwmKb"] = std::stol(line.substr(6));
  }
  return out;
}

using LagWatch = std::shared_ptr<std::unique_ptr<client::LoopLag>>;

client::Task<Result<Json>> engine_stats(LagWatch lag, SessionHost& host, Json args) {
  const auto reset = args.find("reset");
  if (reset != args.end() && !reset->is_boolean())
    co_return CallArgs("engine.stats", args).bad("reset", "a boolean");
  if (!*lag) *lag = std::make_unique<client::LoopLag>();
  Json out = memory();
  out["loopLag"] = (*lag)->report();
  if (reset != args.end() && reset->get<bool>()) (*lag)->reset();
  Json counters = Json::object();
  if (client::Session* session = host.session())
    for (const auto& [name, value] : session->metrics().counters()) counters[name] = value;
  out["counters"] = std::move(counters);
  co_return out;
}

}  // namespace

void add_engine_stats(BridgeCalls& calls, SessionHost& host) {
  auto lag = std::make_shared<std::unique_ptr<client::LoopLag>>();
  calls.addFacility("engine.stats",
                    [lag, &host](Json args) { return engine_stats(lag, host, std::move(args)); });
}

}  // namespace tessaryn
