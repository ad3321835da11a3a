// Writing JSON text directly; see json_text.hpp. Plain ASCII without
// characters to escape (nearly every ID, peer ID, name and hex body) is
// copied as it is; any other text is printed by the JSON library itself, so
// escapes and replaced bytes cannot drift from dump_json.
#include "core/app/json_text.hpp"

#include <charconv>

#include "core/app/bounded_json.hpp"
#include "core/app/json.hpp"

namespace tessaryn {
namespace {

bool copies_as_is(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!copies_as_is(text)) {
    out += dump_json(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void append_json_number(std::string& out, int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace tessaryn
