// Reading a command's arguments after the registry has checked them: keys,
// types and ranges are known to be right, so these only pick values and
// fill in the defaults of optional keys.
#pragma once

#include <string>
#include <string_view>

#include "core/app/json.hpp"

namespace tessaryn {

// The value of an optional key, or nullptr when it is absent or null.
inline const Json* present_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// A checked string argument, without copying it.
inline const std::string& text_arg(const Json& args, std::string_view key) {
  return args.at(key).get_ref<const std::string&>();
}

template <class T>
T arg_or(const Json& args, std::string_view key, T fallback) {
  const Json* value = present_arg(args, key);
  return value ? value->get<T>() : std::move(fallback);
}

}  // namespace tessaryn
