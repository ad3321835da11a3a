// The stdio command bridge; see stdio_bridge.hpp.
#include "core/app/stdio_bridge.hpp"

#include <iostream>

namespace tessaryn {
namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string answer_request_line(const CommandRegistry& registry, Core& core, const std::string& line) {
  Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return dump(Json{{"id", nullptr}, {"ok", false}, {"error", "request is not a JSON object"}});
  }
  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return dump(Json{{"id", id}, {"ok", false}, {"error", "request has no \"cmd\" text"}});
  }
  const Json args = request.contains("args") && !request["args"].is_null() ? request["args"] : Json::object();
  auto result = registry.call(core, cmd->get<std::string>(), args);
  if (!result) return dump(Json{{"id", id}, {"ok", false}, {"error", result.error()}});
  return dump(Json{{"id", id}, {"ok", true}, {"result", std::move(result).value()}});
}

void serve_stdio(const CommandRegistry& registry, Core& core, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    out << answer_request_line(registry, core, line) << '\n' << std::flush;
  }
}

}  // namespace tessaryn
