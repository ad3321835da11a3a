// Request parsing and routing of the UI bridge; see bridge_calls.hpp.
#include "shell/bridge_calls.hpp"

#include "client/runtime/command_call.hpp"
#include "shell/store_owned_commands.hpp"

namespace tessaryn {
namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string answer(const Json& id, Result<Json> result) {
  if (!result) return dump(Json{{"id", id}, {"ok", false}, {"error", result.error()}});
  return dump(Json{{"id", id}, {"ok", true}, {"result", std::move(result).value()}});
}

client::Task<void> run_command(std::string name, Json id, Json args, std::function<void(std::string)> send) {
  Result<Json> result = co_await client::call(std::move(name), std::move(args));
  send(answer(id, std::move(result)));
}

client::Task<void> run_facility(BridgeCalls::Facility facility, Json id, Json args,
                                std::function<void(std::string)> send) {
  Result<Json> result = co_await facility(std::move(args));
  send(answer(id, std::move(result)));
}

client::Task<Result<Json>> protocol_version(Json) { co_return Json(kBridgeProtocolVersion); }

}  // namespace

BridgeCalls::BridgeCalls() { add_facility("bridge.version", protocol_version); }

void BridgeCalls::add_facility(std::string name, Facility facility) {
  facilities_.insert_or_assign(std::move(name), std::move(facility));
}

void BridgeCalls::handle(const std::string& request_text, std::function<void(std::string)> send) const {
  Json request = Json::parse(request_text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    send(answer(nullptr, fail("request is not a JSON object")));
    return;
  }
  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  auto call = request.find("call");
  if (call == request.end() || !call->is_string()) {
    send(answer(id, fail("request has no \"call\" text")));
    return;
  }
  Json args = request.contains("args") && !request["args"].is_null() ? request["args"] : Json::object();
  std::string name = call->get<std::string>();
  if (auto facility = facilities_.find(name); facility != facilities_.end()) {
    client::spawn(run_facility(facility->second, std::move(id), std::move(args), std::move(send)));
    return;
  }
  if (auto refusal = store_owned_refusal(name)) {
    send(answer(id, fail(std::move(*refusal))));
    return;
  }
  client::spawn(run_command(std::move(name), std::move(id), std::move(args), std::move(send)));
}

}  // namespace tessaryn
