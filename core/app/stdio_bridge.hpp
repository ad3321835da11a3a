// The stdio command bridge: one JSON request per input line, one JSON answer
// per output line, until end of input.
#pragma once

#include <iosfwd>
#include <string>

#include "core/app/registry.hpp"

namespace tessaryn {

// Answers one request line; never throws.
std::string answer_request_line(const CommandRegistry& registry, Core& core, const std::string& line);

// Serves requests from `in` to `out` until end of input.
void serve_stdio(const CommandRegistry& registry, Core& core, std::istream& in, std::ostream& out);

}  // namespace tessaryn
