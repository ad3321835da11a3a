// Data directory resolution; see data_dir.hpp.
#include "core/app/data_dir.hpp"

#include <glib.h>

#include <cstdlib>

namespace tessaryn {

// Tries the environment variable, GLib's user data directory and the working directory in turn.
// The variable's value is used without kAppIdentifier appended, and no directory is created here.
std::filesystem::path resolve_data_dir() {
  if (const char* env = std::getenv("TESSARYN_DATA_DIR"); env && g_utf8_validate(env, -1, nullptr)) {
    return std::filesystem::path(env);
  }
  if (const char* base = g_get_user_data_dir(); base && *base) {
    return std::filesystem::path(base) / kAppIdentifier;
  }
  return std::filesystem::path(".");
}

}  // namespace tessaryn
