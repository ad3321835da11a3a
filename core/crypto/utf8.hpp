// Turning opened bytes back into text: only well-formed UTF-8 may leave the
// core as a string, since every answer is JSON.
#pragma once

#include <string>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"

namespace tessaryn::crypto {

// The bytes as text, or the decoder's text naming the first bad byte, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3".
Result<std::string> utf8_text(ByteView bytes);

}  // namespace tessaryn::crypto
