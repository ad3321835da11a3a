// Parsing of JSON text that arrives from outside (sockets, peers): bounded in
// nesting depth, because serialising and walking a value recurse per level.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

inline constexpr std::size_t kMaxJsonDepth = 64;
inline constexpr std::string_view kJsonTooDeep = "nesting too deep";

// The parsed value, or the parser's error text. Text nested deeper than
// max_depth arrays/objects fails with kJsonTooDeep.
Result<Json> parse_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Compact JSON text; invalid UTF-8 in strings is replaced instead of failing.
std::string dump_json(const Json& value);

}  // namespace tessaryn
