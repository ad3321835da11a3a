// Request parsing and routing of the UI bridge; see bridge_calls.hpp.
#include "shell/bridge_calls.hpp"

#include "client/runtime/command_call.hpp"
#include "core/app/bridge_request.hpp"
#include "shell/store_owned_commands.hpp"

namespace tessaryn {
namespace {

// Routes a page's request to one of four outcomes, each sending an answer: a reading error, a
// registered facility, a refusal for a store-owned command, or a native command. handle() decides
// and returns; the last step of a facility or command runs in a spawned coroutine that calls send
// when its result is there. These coroutines take their parameters by value because they can
// outlive the call that started them.
client::Task<void> run_command(std::string name, Json id, Json args, std::function<void(std::string)> send) {
  Result<std::string> result = co_await client::call_text(std::move(name), std::move(args));
  send(bridge_answer_text(id, std::move(result)));
}

// The facility is a copy, so it stays valid if its name is registered anew while this one is
// suspended. The client pointer is only handed on, never dereferenced here.
client::Task<void> run_facility(BridgeCalls::ClientFacility facility, const void* client, Json id, Json args,
                                std::function<void(std::string)> send) {
  Result<Json> result = co_await facility(client, std::move(args));
  send(bridge_answer(id, std::move(result)));
}

client::Task<Result<Json>> protocol_version(Json) { co_return Json(kBridgeProtocolVersion); }

}  // namespace

BridgeCalls::BridgeCalls() { addFacility("bridge.version", protocol_version); }

// Wraps the facility in one that ignores the client, so a single map serves both kinds. A second
// registration under a name replaces the first.
void BridgeCalls::addFacility(std::string name, Facility facility) {
  facilities_.insert_or_assign(std::move(name), [facility = std::move(facility)](const void*, Json args) {
    return facility(std::move(args));
  });
}

void BridgeCalls::addClientFacility(std::string name, ClientFacility facility, ClientGone gone) {
  facilities_.insert_or_assign(std::move(name), std::move(facility));
  gone_.push_back(std::move(gone));
}

// Callbacks are not tied to a facility's name or to its use: each one runs for every client that
// goes, including clients it has never seen.
void BridgeCalls::clientGone(const void* client) const {
  for (const ClientGone& gone : gone_) gone(client);
}

void BridgeCalls::handle(const std::string& request_text, std::function<void(std::string)> send,
                         const void* client) const {
  BridgeRequest request = read_bridge_request(request_text, "call");
  if (!request.error.empty()) {
    send(bridge_answer(request.id, fail(std::move(request.error))));
    return;
  }
  // Facilities come first, so a registered name takes precedence over a refusal or a native
  // command of the same name.
  if (auto facility = facilities_.find(request.name); facility != facilities_.end()) {
    client::spawn(run_facility(facility->second, client, std::move(request.id), std::move(request.args),
                               std::move(send)));
    return;
  }
  // A value here is the refusal's text; no value lets the name through to the native commands.
  if (auto refusal = store_owned_refusal(request.name)) {
    send(bridge_answer(request.id, fail(std::move(*refusal))));
    return;
  }
  client::spawn(
      run_command(std::move(request.name), std::move(request.id), std::move(request.args), std::move(send)));
}

}  // namespace tessaryn
