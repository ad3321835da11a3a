// Field checks of outside JSON; see json_fields.hpp.
#include "client/runtime/json_fields.hpp"

#include <cmath>
#include <cstdint>

#include "core/app/utf16.hpp"

namespace tessaryn::client {
namespace {

// 2^63: the least double above every int64 (and -2^63 is the int64 minimum).
constexpr double kInt64Bound = 9223372036854775808.0;

}  // namespace

const Json* field(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const Json* value) { return value && value->is_string(); }

bool is_non_empty_text(const Json* value) {
  return is_text(value) && !value->get_ref<const std::string&>().empty();
}

bool is_text_of(const Json* value, std::size_t min_units, std::size_t max_units) {
  if (!is_text(value)) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() < min_units) return false;  // a byte never makes more than one unit
  std::size_t units = utf16_length(text);
  // Passing the byte test proves nothing about the minimum: an emoji of four bytes makes only two
  // units, so with a minimum of 3 it is refused here.
  return units >= min_units && units <= max_units;
}

bool is_hex_key(const Json* value) {
  if (!is_text(value)) return false;
  const auto& text = value->get_ref<const std::string&>();
  // Counting bytes is enough, because the loop below admits only one-byte ASCII characters.
  if (text.size() != 64) return false;
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

bool is_boolean(const Json* value) { return value && value->is_boolean(); }

bool is_number(const Json* value) {
  if (!value || !value->is_number()) return false;
  // Integers are finite by nature; only a stored double can be infinite or NaN.
  return !value->is_number_float() || std::isfinite(value->get<double>());
}

bool is_number_in_int64(const Json* value) {
  if (!is_number(value)) return false;
  // The library counts unsigned values as integers too. Only they can exceed the signed maximum:
  // 9223372036854775808 is refused here, while a signed integer passes the next line unchecked.
  if (value->is_number_integer() && value->is_number_unsigned())
    return value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  if (!value->is_number_float()) return true;
  double number = value->get<double>();
  // The bounds differ on purpose: -2^63 is itself an int64, but 2^63 is one too many. INT64_MAX
  // has no exact double and would round up to 2^63, so the test is "less than" that.
  return number >= -kInt64Bound && number < kInt64Bound;
}

bool is_integer(const Json* value) {
  if (!is_number_in_int64(value)) return false;
  if (!value->is_number_float()) return true;
  double number = value->get<double>();
  // A double counts as whole when it has no fraction: 5.0 passes, 5.5 does not.
  return std::trunc(number) == number;
}

bool is_text_list(const Json* value, std::size_t max_items) {
  // The size is checked before the walk, so an oversized array costs nothing more.
  if (!value || !value->is_array() || value->size() > max_items) return false;
  for (const auto& item : *value)
    if (!item.is_string()) return false;
  return true;
}

// Unlike the other checks, a missing field passes, so callers must still test for a value before
// reading the text.
bool is_optional_text(const Json* value) { return !value || value->is_null() || value->is_string(); }

}  // namespace tessaryn::client
