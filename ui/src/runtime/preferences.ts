// The page's preferences ("tessaryn:" keys), kept by the engine.
import { call } from "./bridge";

export function getPreference(key: string): Promise<string | null> {
  return call<string | null>("preferences.get", { key });
}

export function setPreference(key: string, value: string): Promise<void> {
  return call<void>("preferences.set", { key, value });
}
