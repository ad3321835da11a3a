// Numbered JSON texts of an exact byte size for link tests and benchmarks:
// the receiver can tell from the text alone which one it is and whether it
// arrived intact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaryn::tools {

// Smallest size that carries a number; smaller texts are JSON numbers of ones.
inline constexpr std::size_t kNumberedTextMin = 22;

std::string test_text(std::uint32_t n, std::size_t size);

struct TextCheck {
  bool intact = false;
  std::optional<std::uint32_t> n;  // absent for the short unnumbered form
};
TextCheck check_test_text(std::string_view text);

}  // namespace tessaryn::tools
