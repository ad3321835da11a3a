// The test network of engines; see engine_network.hpp.
#include "tests/support/engine_network.hpp"

namespace tessaryn::test {

EngineProcess& EngineNetwork::add(EngineOptions options) {
  options.discoveryUrl = discovery.url();
  engines.push_back(std::make_unique<EngineProcess>(std::move(options)));
  return *engines.back();
}

bool EngineNetwork::connected(EngineProcess& engine, std::chrono::milliseconds timeout) {
  return engine.started() &&
         engine.bridge()
             .poll("session.state", Json::object(), [](const Json& state) { return state.value("connected", false); },
                   timeout)
             .has_value();
}

}  // namespace tessaryn::test
