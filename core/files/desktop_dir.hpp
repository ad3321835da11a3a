// The user's desktop directory: where received files are saved, and the only
// folder save_file may write into.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaryn::files {

inline constexpr const char* kNoDesktopDir = "could not determine desktop directory";

// The XDG desktop directory ($XDG_CONFIG_HOME/user-dirs.dirs), else
// $HOME/Desktop; nullopt when neither can be named.
std::optional<std::filesystem::path> desktop_dir();

}  // namespace tessaryn::files
