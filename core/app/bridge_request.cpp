// Reading bridge requests and writing their answers; see bridge_request.hpp.
#include "core/app/bridge_request.hpp"

#include "core/app/bounded_json.hpp"

namespace tessaryn {

// Turns outside text into a BridgeRequest and wraps a result in the answer envelope. The id is
// taken before the name is checked, so a request refused for its name is still answered under its
// own id, while text that is too deep or not an object leaves the id null. bridge_answer prints
// the value and leaves the envelope to bridge_answer_text.
BridgeRequest read_bridge_request(std::string_view text, const std::string& verb) {
  BridgeRequest request{nullptr, {}, Json::object(), {}};
  auto parsed = parse_bounded_json(text);
  if (!parsed && parsed.error() == kJsonTooDeep) {
    request.error = "request nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return request;
  }
  if (!parsed || !parsed->is_object()) {
    request.error = "request is not a JSON object";
    return request;
  }
  Json& object = *parsed;
  if (auto id = object.find("id"); id != object.end()) request.id = std::move(*id);
  auto name = object.find(verb);
  if (name == object.end() || !name->is_string()) {
    request.error = "request has no \"" + verb + "\" text";
    return request;
  }
  request.name = name->get<std::string>();
  auto args = object.find("args");
  // A value of another type, such as a list, is kept here without setting an error.
  if (args != object.end() && !args->is_null()) request.args = std::move(*args);
  return request;
}

std::string bridge_answer(const Json& id, Result<Json> result) {
  if (!result) return bridge_answer_text(id, std::move(result).take_error());
  return bridge_answer_text(id, dump_json(*result));
}

std::string bridge_answer_text(const Json& id, Result<std::string> result) {
  if (!result) return dump_json(Json{{"id", id}, {"ok", false}, {"error", result.error()}});
  // The result may be tens of megabytes: it takes the envelope in place.
  std::string answer = std::move(*result);
  // The result is not parsed again, so it must already be valid JSON: id 7 and text [1] give
  // {"id":7,"ok":true,"result":[1]}.
  answer.insert(0, "{\"id\":" + dump_json(id) + ",\"ok\":true,\"result\":");
  answer += '}';
  return answer;
}

}  // namespace tessaryn
