// The stdio command bridge; see stdio_bridge.hpp.
#include "core/app/stdio_bridge.hpp"

#include <iostream>

#include "core/app/bridge_request.hpp"

namespace tessaryn {

std::string answer_request_line(const CommandRegistry& registry, Core& core, const std::string& line) {
  BridgeRequest request = read_bridge_request(line, "cmd");
  // A request that could not be read is still answered, with whatever id the reader obtained.
  if (!request.error.empty()) return bridge_answer(request.id, fail(std::move(request.error)));
  return bridge_answer_text(request.id, registry.callText(core, request.name, request.args));
}

void serve_stdio(const CommandRegistry& registry, Core& core, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines, including a lone "\r", get no answer.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Flushed per answer, since a client may wait for it before sending its next request.
    out << answer_request_line(registry, core, line) << '\n' << std::flush;
  }
}

}  // namespace tessaryn
