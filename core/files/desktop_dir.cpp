// Desktop directory lookup through GLib, which reads the XDG user-dirs
// configuration and falls back to $HOME/Desktop itself.
#include "core/files/desktop_dir.hpp"

#include <glib.h>

namespace tessaryn::files {

std::optional<std::filesystem::path> desktop_dir() {
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (dir && *dir) return std::filesystem::path(dir);
  const gchar* home = g_get_home_dir();
  if (home && *home) return std::filesystem::path(home) / "Desktop";
  return std::nullopt;
}

}  // namespace tessaryn::files
