// Bounded JSON parsing; see bounded_json.hpp.
#include "core/app/bounded_json.hpp"

namespace tessaryn {
namespace {

// Deepest array/object nesting of the text, counting only brackets outside
// strings. Stops early once the limit is passed.
bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

Result<Json> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth)) return fail(std::string(kJsonTooDeep));
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {  // also out_of_range: a number too large for a double
    return fail(e.what());
  }
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tessaryn
