// Reading the named arguments of a bridge call: each getter answers the value
// or the error that names the call, the key and what was expected, so every
// facility refuses bad arguments with the same wording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn {

class CallArgs {
 public:
  CallArgs(std::string_view call, const Json& args) : call_(call), args_(args) {}

  Error bad(std::string_view key, std::string_view expected) const;

  Result<std::string> text(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<std::string>> optionalText(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  // Absent or null: false.
  Result<bool> optionalFlag(std::string_view key) const;
  // Absent or null: nothing; otherwise an integer of at least `min`.
  Result<std::optional<std::int64_t>> optionalCount(std::string_view key, std::int64_t min) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<Json> array(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<Json>> optionalArray(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;

  std::string_view call_;
  const Json& args_;
};

// The first failed argument of several, in the order given.
template <class... Results>
std::optional<Error> first_error(const Results&... results) {
  std::optional<Error> error;
  auto check = [&error](const auto& result) {
    if (!error && !result) error = Error{result.error()};
  };
  (check(results), ...);
  return error;
}

}  // namespace tessaryn
