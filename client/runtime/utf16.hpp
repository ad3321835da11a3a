// Cutting texts to a length counted as the client layer counts lengths: in
// UTF-16 code units (utf16_length of core/app/utf16.hpp), over UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/app/utf16.hpp"

namespace tessaryn::client {

// The longest prefix of at most max_units UTF-16 code units; a character
// that needs two units is never split.
std::string utf16_prefix(std::string_view utf8, std::size_t max_units);

}  // namespace tessaryn::client
