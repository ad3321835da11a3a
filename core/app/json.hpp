// The one JSON type of the core: insertion-ordered, because many results
// promise a fixed key order to their callers.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <utility>

namespace tessaryn {

using Json = nlohmann::ordered_json;

// An object with `keys` in order and the values given in the same order,
// built in one allocation and without key look-ups: listings make rows by
// the hundred thousand.
template <size_t N, class... Values>
Json json_row(const std::array<const char*, N>& keys, Values&&... values) {
  static_assert(N == sizeof...(Values), "one value per key");
  Json out(Json::value_t::object);
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(N);
  size_t i = 0;
  (members.emplace_back(keys[i++], Json(std::forward<Values>(values))), ...);
  return out;
}

}  // namespace tessaryn
