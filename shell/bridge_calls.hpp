// BridgeCalls: what a request of the page names. A facility of the
// application (registered by name) answers as a coroutine on the main loop;
// every other name is a native command, run through the client's `call` on a
// worker thread so the loop never waits for it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/runtime/task.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

// Raised when a documented call, argument, result or event changes
// incompatibly; answered by "bridge.version" (shell/BRIDGE.md).
inline constexpr int kBridgeProtocolVersion = 1;

class BridgeCalls {
 public:
  using Facility = std::function<client::Task<Result<Json>>(Json args)>;
  // A facility that tells its clients (the connections) apart.
  using ClientFacility = std::function<client::Task<Result<Json>>(const void* client, Json args)>;
  using ClientGone = std::function<void(const void* client)>;

  BridgeCalls();  // knows "bridge.version" from the start

  void addFacility(std::string name, Facility facility);
  // `gone` runs when a client disconnects.
  void addClientFacility(std::string name, ClientFacility facility, ClientGone gone);

  // Answers one request text of `client` with one answer text, later, on the
  // main loop; never throws.
  void handle(const std::string& request_text, std::function<void(std::string)> send,
              const void* client = nullptr) const;
  void clientGone(const void* client) const;

 private:
  std::map<std::string, ClientFacility, std::less<>> facilities_;
  std::vector<ClientGone> gone_;
};

}  // namespace tessaryn
