// Names from the file system are bytes; the client layer gets UTF-8 text
// with every invalid sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tessaryn::files {

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tessaryn::files
