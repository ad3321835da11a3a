// Strict UTF-8 validation (no overlongs, surrogates or code points past
// U+10FFFF); see utf8.hpp.
#include "core/crypto/utf8.hpp"

namespace tessaryn::crypto {

// The lead byte alone fixes the sequence length and the range of the second byte, and utf8_text
// walks the input with that, returning it unchanged or failing at the first bad sequence.
Utf8Lead utf8_lead(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xc2 && b <= 0xdf) return {2, 0x80, 0xbf};
  if (b == 0xe0) return {3, 0xa0, 0xbf};
  if (b == 0xed) return {3, 0x80, 0x9f};
  if (b >= 0xe1 && b <= 0xef) return {3, 0x80, 0xbf};
  if (b == 0xf0) return {4, 0x90, 0xbf};
  if (b >= 0xf1 && b <= 0xf3) return {4, 0x80, 0xbf};
  if (b == 0xf4) return {4, 0x80, 0x8f};
  return {0, 0, 0};
}

Result<std::string> utf8_text(ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Lead lead = utf8_lead(bytes[i]);
    // Counts the bytes accepted so far, with 0 for a byte that cannot start a sequence.
    std::size_t valid = lead.length == 0 ? 0 : 1;
    while (valid > 0 && valid < lead.length && i + valid < bytes.size()) {
      const std::uint8_t b = bytes[i + valid];
      const bool fits = valid == 1 ? (b >= lead.second_min && b <= lead.second_max) : (b & 0xc0) == 0x80;
      if (!fits) break;
      ++valid;
    }
    if (valid > 0 && valid == lead.length) {
      i += valid;
      continue;
    }
    // Input that ends inside a good sequence is incomplete: E2 82 at the end lands here, while E0
    // 80 fails on its second byte and is reported below as invalid, 1 byte long.
    if (valid > 0 && i + valid == bytes.size()) {
      return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
    }
    return fail("invalid utf-8 sequence of " + std::to_string(std::max<std::size_t>(valid, 1)) +
                " bytes from index " + std::to_string(i));
  }
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace tessaryn::crypto
