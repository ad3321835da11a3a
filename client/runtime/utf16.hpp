// Text lengths as the client layer and the peer protocol count them: in
// UTF-16 code units, over our UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaryn::client {

std::size_t utf16_length(std::string_view utf8);

// The longest prefix of at most max_units UTF-16 code units; a character
// that needs two units is never split.
std::string utf16_prefix(std::string_view utf8, std::size_t max_units);

}  // namespace tessaryn::client
