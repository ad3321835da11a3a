// read_file_chunk: one bounded read from any offset of a file, as file
// transfer sends a file piece by piece.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app/result.hpp"

namespace tessaryn::files {

inline constexpr uint64_t kMaxChunkBytes = 262144;

// At most min(length, kMaxChunkBytes) bytes from `offset`, in one read: fewer
// near the end of the file and none at or past it.
Result<std::vector<uint8_t>> read_file_chunk(const std::string& path, uint64_t offset, uint64_t length);

}  // namespace tessaryn::files
