// The colour theme: the engine keeps it ("tessaryn:theme", dark unless
// "light"); the page draws dark as the "dark" class on the root element.
import { bridgeApi } from "./bridgeApi";
import type { Theme } from "./records";

export async function currentTheme(): Promise<Theme> {
  try {
    return (await bridgeApi.theme.current()) === "light" ? "light" : "dark";
  } catch {
    return "dark";
  }
}

export function applyTheme(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

export async function toggleTheme(): Promise<Theme> {
  const next = (await bridgeApi.theme.toggle()) === "light" ? "light" : "dark";
  applyTheme(next);
  return next;
}
