// Cutting UTF-8 text by UTF-16 units; see utf16.hpp. Invalid bytes count as one
// unit each, as a replacement character would.
#include "client/runtime/utf16.hpp"

namespace tessaryn::client {
namespace {

// Bytes of the UTF-8 sequence starting with lead (1 for invalid leads).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

template <class Visit>
void walk(std::string_view utf8, Visit visit) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t bytes = sequence_length(static_cast<unsigned char>(utf8[at]));
    if (at + bytes > utf8.size()) bytes = 1;
    const std::size_t units = bytes == 4 ? 2 : 1;
    if (!visit(at, bytes, units)) return;
    at += bytes;
  }
}

}  // namespace

std::string utf16_prefix(std::string_view utf8, std::size_t max_units) {
  std::size_t units_taken = 0;
  std::size_t end = 0;
  walk(utf8, [&](std::size_t at, std::size_t bytes, std::size_t units) {
    if (units_taken + units > max_units) return false;
    units_taken += units;
    end = at + bytes;
    return true;
  });
  return std::string(utf8.substr(0, end));
}

}  // namespace tessaryn::client
