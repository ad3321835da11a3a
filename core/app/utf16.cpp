// Counting and cutting UTF-8 text by UTF-16 units; see utf16.hpp. Both walk
// the text the same way, so a prefix never measures more than its bound.
#include "core/app/utf16.hpp"

namespace tessaryn {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the well-formed UTF-8 sequence starting at at, or 1 when the lead
// is invalid or its continuation bytes are missing.
std::size_t sequence_length(std::string_view utf8, std::size_t at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  std::size_t bytes = 1;
  if ((lead & 0xE0) == 0xC0)
    bytes = 2;
  else if ((lead & 0xF0) == 0xE0)
    bytes = 3;
  else if ((lead & 0xF8) == 0xF0)
    bytes = 4;
  if (at + bytes > utf8.size()) return 1;
  for (std::size_t i = 1; i < bytes; ++i) {
    if (!is_continuation(static_cast<unsigned char>(utf8[at + i]))) return 1;
  }
  return bytes;
}

// Calls visit(at, bytes, units) per character until it answers false.
template <class Visit>
void walk(std::string_view utf8, Visit visit) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::size_t bytes = sequence_length(utf8, at);
    if (!visit(at, bytes, bytes == 4 ? std::size_t{2} : std::size_t{1})) return;
    at += bytes;
  }
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t total = 0;
  walk(utf8, [&](std::size_t, std::size_t, std::size_t units) {
    total += units;
    return true;
  });
  return total;
}

std::string utf16_prefix(std::string_view utf8, std::size_t max_units) {
  std::size_t taken = 0;
  std::size_t end = 0;
  walk(utf8, [&](std::size_t at, std::size_t bytes, std::size_t units) {
    if (taken + units > max_units) return false;
    taken += units;
    end = at + bytes;
    return true;
  });
  return std::string(utf8.substr(0, end));
}

}  // namespace tessaryn
