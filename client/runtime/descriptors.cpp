// Counting open descriptors in /proc/self/fd; see descriptors.hpp.
#include "client/runtime/descriptors.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <system_error>

namespace tessaryn::client {

std::size_t free_descriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  std::error_code error;
  std::size_t open = 0;
  // The iterator's own descriptor on the directory is counted too, so the answer is one lower than
  // the number free afterwards.
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++open;
  if (error) return 0;
  // Comparing first keeps the unsigned subtraction from wrapping when the limit was lowered below
  // the open count.
  return limit.rlim_cur > open ? static_cast<std::size_t>(limit.rlim_cur) - open : 0;
}

}  // namespace tessaryn::client
