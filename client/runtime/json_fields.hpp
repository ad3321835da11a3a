// Checks of JSON fields that arrive from outside (peer messages above all):
// texts, hex keys, finite numbers, whole numbers, bounded text lists. Every
// check answers false for a missing field or one of another JSON type; none
// throws, so a sender can never turn a wrong type into a crash. Text lengths
// are UTF-16 code units, as the client layer counts them.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/app/json.hpp"

namespace tessaryn::client {

// The member, or null when `object` is not an object or lacks it.
const Json* field(const Json& object, std::string_view name);

bool is_text(const Json* value);
bool is_non_empty_text(const Json* value);
// A text of min_units to max_units UTF-16 code units.
bool is_text_of(const Json* value, std::size_t min_units, std::size_t max_units);
// Exactly 64 hexadecimal digits, either case.
bool is_hex_key(const Json* value);
bool is_boolean(const Json* value);
// A finite number.
bool is_number(const Json* value);
// A finite number that a 64-bit integer can hold (times, sizes).
bool is_number_in_int64(const Json* value);
// A whole number that a 64-bit integer can hold.
bool is_integer(const Json* value);
// An array of at most max_items elements, all strings.
bool is_text_list(const Json* value, std::size_t max_items);
// Absent or null (no value), or a text.
bool is_optional_text(const Json* value);

}  // namespace tessaryn::client
