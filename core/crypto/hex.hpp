// Hexadecimal text at the command boundary: output is always lower-case,
// input may use either case. Decoding errors carry the decoder's fixed texts
// that commands put behind their own prefixes.
#pragma once

#include <string>
#include <string_view>

#include "core/app/result.hpp"
#include "core/crypto/bytes.hpp"

namespace tessaryn::crypto {

std::string to_hex(ByteView bytes);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
int hex_digit_value(unsigned char c);

// "Odd number of digits" for an odd length (checked first), else
// "Invalid character 'c' at position i" for the first non-digit byte.
Result<Bytes> from_hex(std::string_view text);

}  // namespace tessaryn::crypto
