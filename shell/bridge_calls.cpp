// Request parsing and routing of the UI bridge; see bridge_calls.hpp.
#include "shell/bridge_calls.hpp"

#include <memory>

namespace tessaryn {
namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string answer(const Json& id, Result<Json> result) {
  if (!result) return dump(Json{{"id", id}, {"ok", false}, {"error", result.error()}});
  return dump(Json{{"id", id}, {"ok", true}, {"result", std::move(result).value()}});
}

}  // namespace

void BridgeCalls::add_facility(std::string name, Facility facility) {
  facilities_.insert_or_assign(std::move(name), std::move(facility));
}

void BridgeCalls::handle(const std::string& request_text, std::function<void(std::string)> send) {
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
  auto reply = [id, send = std::move(send)](Result<Json> result) { send(answer(id, std::move(result))); };
  const std::string name = call->get<std::string>();
  if (auto facility = facilities_.find(name); facility != facilities_.end()) {
    facility->second(args, std::move(reply));
    return;
  }
  worker_.run(name, std::move(args), std::move(reply));
}

}  // namespace tessaryn
