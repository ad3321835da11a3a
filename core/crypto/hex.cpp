// Hexadecimal encoding and decoding; see hex.hpp.
#include "core/crypto/hex.hpp"

#include <cstdio>

namespace tessaryn::crypto {
namespace {

// The offending character as written between the quotes: the whole UTF-8
// sequence that starts at the byte, with quotes, backslashes and control
// characters escaped so the error text stays on one line.
std::string quoted_character(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  switch (lead) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      return "\\0";
    case '\'':
      return "\\'";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  if (lead < 0x20 || lead == 0x7f) {
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\u{%x}", lead);
    return escaped;
  }
  std::size_t length = 1;
  if (lead >= 0xf0)
    length = 4;
  else if (lead >= 0xe0)
    length = 3;
  else if (lead >= 0xc0)
    length = 2;
  std::size_t end = at + 1;
  while (end < text.size() && end < at + length && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
    ++end;
  return std::string(text.substr(at, end - at));
}

}  // namespace

int hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Result<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int value = hex_digit_value(static_cast<unsigned char>(text[i]));
    if (value < 0) {
      return fail("Invalid character '" + quoted_character(text, i) + "' at position " + std::to_string(i));
    }
    out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? value << 4 : out[i / 2] | value);
  }
  return out;
}

}  // namespace tessaryn::crypto
