// Numbers in option and URL texts: the whole text must be the number, with
// nothing before or after it.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tessaryn::discovery {

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tessaryn::discovery
