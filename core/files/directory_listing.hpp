// list_directory: the visible entries of one directory, folders first, then
// by lower-cased name.
#pragma once

#include <string>

#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::files {

// A JSON array of FileEntry objects (name, size, is_dir, path). Symbolic
// links are reported as themselves, never as the directory they point to.
Result<Json> list_directory(const std::string& path);

}  // namespace tessaryn::files
