// The colour theme: "dark" (the default) or "light", stored under
// "tessaryn:theme"; dark is the "dark" class on the root element.
import { getPreference, setPreference } from "./preferences";

export type Theme = "light" | "dark";
const THEME_KEY = "tessaryn:theme";

export function themeFromStored(stored: string | null | undefined): Theme {
  return stored === "light" ? "light" : "dark";
}

export async function currentTheme(): Promise<Theme> {
  try {
    return themeFromStored(await getPreference(THEME_KEY));
  } catch {
    return "dark";
  }
}

export function applyTheme(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

export async function toggleTheme(): Promise<Theme> {
  const next: Theme = (await currentTheme()) === "dark" ? "light" : "dark";
  await setPreference(THEME_KEY, next);
  applyTheme(next);
  return next;
}
