// Text lengths as the client layer and the peer protocol count them: in
// UTF-16 code units, computed straight from UTF-8 without converting. The
// discovery server bounds messages with the same count the client cuts by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaryn {

// Characters outside the Basic Multilingual Plane (4-byte UTF-8 sequences)
// count twice; every other character counts once, and so does each byte that
// is not valid UTF-8 (as the replacement character it would become).
std::size_t utf16_length(std::string_view utf8);

// The longest prefix of at most max_units UTF-16 code units; a character
// that needs two units is never split.
std::string utf16_prefix(std::string_view utf8, std::size_t max_units);

}  // namespace tessaryn
