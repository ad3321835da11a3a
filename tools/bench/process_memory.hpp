// This process's memory as /proc reports it, for benchmarks that print what
// loading costs.
#pragma once

#include <fstream>
#include <string>

namespace tessaryn::bench {

// A field of /proc/self/status such as "VmRSS:" or "VmHWM:", in MiB (0 when absent).
inline double memory_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0;
}

}  // namespace tessaryn::bench
