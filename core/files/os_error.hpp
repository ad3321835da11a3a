// File command failures: a fixed prefix naming the step and the system's
// text for the error.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

#include "core/app/result.hpp"

namespace tessaryn::files {

inline Error os_error(const std::string& prefix, int code = errno) {
  return fail(prefix + std::generic_category().message(code));
}

inline Error os_error(const std::string& prefix, const std::error_code& code) {
  return fail(prefix + code.message());
}

}  // namespace tessaryn::files
