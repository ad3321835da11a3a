// The fingerprint by which a sender tells whether a file changed since a
// transfer began: "{size}:{hash}", the hash being djb2 over the Base64 text
// of the file's first chunk, in lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/runtime/task.hpp"

namespace tessaryn::client {

// djb2 with the arithmetic of a signed 32-bit integer, read as unsigned.
std::uint32_t djb2(std::string_view text);

// From the first chunk's Base64 text; without one (the read failed) the hash is 0.
std::string file_fingerprint(std::int64_t size, const std::optional<std::string>& firstChunkBase64);

// Reads the first min(65 536, size) bytes of the file at `path`.
Task<std::string> compute_file_fingerprint(std::string path, std::int64_t size);

}  // namespace tessaryn::client
