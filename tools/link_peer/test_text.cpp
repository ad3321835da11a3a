// Form: {"n":"NNNNNNN","p":"fff…"} with the fill letter chosen by n.
#include "tools/link_peer/test_text.hpp"

#include <cstdio>

namespace tessaryn::tools {
namespace {

// Builds and checks texts of one layout: head, seven digits, middle, fill, tail. Both directions
// share these pieces, so a new digit count must also reach the format string and kNumberedTextMin.
constexpr std::string_view kHead = R"({"n":")";
constexpr std::size_t kDigits = 7;
constexpr std::string_view kMiddle = R"(","p":")";
constexpr std::string_view kTail = R"("})";

char fill_of(std::uint32_t n) { return static_cast<char>('a' + n % 26); }

}  // namespace

std::string test_text(std::uint32_t n, std::size_t size) {
  if (size < kNumberedTextMin) return std::string(size, '1');
  char digits[16];
  std::snprintf(digits, sizeof digits, "%07u", n % 10000000u);
  std::string text;
  text.reserve(size);
  text.append(kHead).append(digits, kDigits).append(kMiddle);
  // The fixed parts take 6 + 7 + 7 + 2 = 22 bytes, so size 22 gives an empty fill; without the
  // early return, smaller sizes would wrap this unsigned subtraction.
  text.append(size - text.size() - kTail.size(), fill_of(n));
  text.append(kTail);
  return text;
}

TextCheck check_test_text(std::string_view text) {
  if (text.size() < kNumberedTextMin)
    return {text.find_first_not_of('1') == std::string_view::npos, std::nullopt};
  if (text.substr(0, kHead.size()) != kHead) return {};
  std::uint32_t n = 0;
  // Stays below 10000000, so n cannot overflow.
  for (std::size_t i = 0; i < kDigits; ++i) {
    const char c = text[kHead.size() + i];
    if (c < '0' || c > '9') return {};
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  const std::size_t body = kHead.size() + kDigits + kMiddle.size();
  if (text.substr(kHead.size() + kDigits, kMiddle.size()) != kMiddle) return {};
  if (text.substr(text.size() - kTail.size()) != kTail) return {};
  const std::string_view fill = text.substr(body, text.size() - body - kTail.size());
  // Ties the fill to the parsed number: 27 needs all 'b', so digits changed to 28 fail here unless
  // the fill is empty.
  if (fill.find_first_not_of(fill_of(n)) != std::string_view::npos) return {};
  return {true, n};
}

}  // namespace tessaryn::tools
