// The colour theme preference: "light" or "dark" under "tessaryn:theme";
// anything else, or nothing, is dark. Drawing it (the "dark" class on the
// page's root) is the views' part.
#pragma once

#include <string_view>

namespace tessaryn::client {

class Preferences;

enum class Theme { Light, Dark };

inline constexpr const char* kThemeKey = "tessaryn:theme";

std::string_view theme_name(Theme theme);

Theme currentTheme(const Preferences& prefs);

// Flips the current theme, stores it and answers it; a failed write is
// logged on the app channel and the new theme is still answered.
Theme toggleTheme(Preferences& prefs);

}  // namespace tessaryn::client
