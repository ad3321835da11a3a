// Text lengths as the client layer and the peer protocol count them: in
// UTF-16 code units, computed straight from UTF-8 without converting.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaryn {

// Characters outside the Basic Multilingual Plane (4-byte UTF-8 sequences)
// count twice; every other sequence counts once.
inline std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a character
    if (c >= 0xF0) ++units;           // a 4-byte lead makes a surrogate pair
  }
  return units;
}

}  // namespace tessaryn
