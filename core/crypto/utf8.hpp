// Turning opened bytes back into text: only well-formed UTF-8 may leave the
// core as a string, since every answer is JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"

namespace tessaryn::crypto {

// What a lead byte announces: the sequence length and the allowed range of
// the second byte (narrowed against overlongs, surrogates and values past
// U+10FFFF); length 0 when the byte cannot start a sequence.
struct Utf8Lead {
  std::size_t length;
  std::uint8_t second_min;
  std::uint8_t second_max;
};
Utf8Lead utf8_lead(std::uint8_t b);

// The bytes as text, or the decoder's text naming the first bad byte, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3".
Result<std::string> utf8_text(ByteView bytes);

}  // namespace tessaryn::crypto
