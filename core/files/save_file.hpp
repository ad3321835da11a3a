// save_file: writes a received file atomically, and only inside the desktop
// directory.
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

}  // namespace tessaryn::files
