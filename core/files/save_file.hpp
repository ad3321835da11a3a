// save_file: writes a received file atomically, and only inside the desktop
// directory; save_new_file does the same without ever replacing a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/app/result.hpp"

namespace tessaryn::files {

// The target is resolved to its canonical form (through its nearest existing
// ancestor when it does not exist yet) and must lie inside the canonical
// desktop directory before anything is created. Readers see the old file or
// the complete new one, never a part.
Result<void> save_file(const std::filesystem::path& path, std::span<const uint8_t> data);

// The file's bytes as parts written one after another: a file that arrived
// in pieces is saved without first being joined in memory.
using ByteParts = std::span<const std::span<const uint8_t>>;
Result<void> save_file(const std::filesystem::path& path, ByteParts parts);

// Like save_file, but a file that exists is never replaced: when the name is
// taken the first free "name (1).ext", "name (2).ext", ... is used. The
// target's folder is resolved as save_file resolves a missing target.
// Answers the path written.
Result<std::filesystem::path> save_new_file(const std::filesystem::path& path, ByteParts parts);

}  // namespace tessaryn::files
