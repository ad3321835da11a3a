// Named arguments of bridge calls; see call_args.hpp.
#include "shell/call_args.hpp"

namespace tessaryn {

// Looks up one named argument, checks its JSON type and returns a copy of it, or the error that
// bad words. The plain getters refuse an absent key and a null alike; the optional ones turn both
// into nothing or false. A value of the wrong type is an error in either kind.
Error CallArgs::bad(std::string_view key, std::string_view expected) const {
  return fail("invalid args `" + std::string(key) + "` for `" + std::string(call_) + "`: expected " +
              std::string(expected));
}

// The pointer leads into args_, so it is valid only as long as the caller's JSON is.
const Json* CallArgs::find(std::string_view key) const {
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<std::string> CallArgs::text(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_string()) return bad(key, "a string");
  return value->get<std::string>();
}

// Three outcomes: an error for a wrong type, an empty optional for absent or null, and otherwise
// the text, which may itself be empty.
Result<std::optional<std::string>> CallArgs::optionalText(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return bad(key, "a string or null");
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> CallArgs::flag(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_boolean()) return bad(key, "a boolean");
  return value->get<bool>();
}

Result<bool> CallArgs::optionalFlag(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return false;
  // flag looks the key up again and words the error for a value that is not a boolean.
  return flag(key);
}

Result<std::optional<std::int64_t>> CallArgs::optionalCount(std::string_view key, std::int64_t min) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::int64_t>();
  // The type is tested first, so get runs only on an integer. With a min of 1, both 0 and "1" are
  // refused.
  if (!value->is_number_integer() || value->get<std::int64_t>() < min) {
    return bad(key, "an integer of at least " + std::to_string(min));
  }
  return std::optional<std::int64_t>(value->get<std::int64_t>());
}

Result<std::vector<std::string>> CallArgs::texts(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_array()) return bad(key, "an array of strings");
  std::vector<std::string> out;
  for (const Json& item : *value) {
    // One wrong item refuses the whole list; an empty array gives an empty vector.
    if (!item.is_string()) return bad(key, "an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Json> CallArgs::array(std::string_view key) const {
  const Json* value = find(key);
  if (!value || !value->is_array()) return bad(key, "an array");
  // Only the array itself is checked; its items are left to the caller.
  return *value;
}

Result<std::optional<Json>> CallArgs::optionalArray(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<Json>();
  if (!value->is_array()) return bad(key, "an array or null");
  return std::optional<Json>(*value);
}

}  // namespace tessaryn
