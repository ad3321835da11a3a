// Theme preference reading and toggling; see theme.hpp.
#include "client/runtime/theme.hpp"

#include <string>

#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"

namespace tessaryn::client {

std::string_view theme_name(Theme theme) { return theme == Theme::Light ? "light" : "dark"; }

Theme currentTheme(const Preferences& prefs) {
  const auto stored = prefs.get(kThemeKey);
  // The match is exact, so "Light" reads as dark.
  return stored && *stored == "light" ? Theme::Light : Theme::Dark;
}

Theme toggleTheme(Preferences& prefs) {
  // With nothing stored the current theme is dark, so the first toggle stores "light".
  const Theme next = currentTheme(prefs) == Theme::Dark ? Theme::Light : Theme::Dark;
  // set changes the memory even if the write fails, so currentTheme on these prefs still agrees
  // with the returned theme.
  if (auto written = prefs.set(kThemeKey, std::string(theme_name(next))); !written)
    logger().app.warn("failed to store theme:", written.error());
  return next;
}

}  // namespace tessaryn::client
