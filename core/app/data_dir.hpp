// Where the database and identity files live. Resolved on every use.
#pragma once

#include <filesystem>

namespace tessaryn {

inline constexpr const char* kAppIdentifier = "com.tessaryn.desktop";

// TESSARYN_DATA_DIR when set to valid UTF-8, else the XDG data directory of
// the application, else ".".
std::filesystem::path resolve_data_dir();

}  // namespace tessaryn
