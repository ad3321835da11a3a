// Crash capture of the page: uncaught errors and unhandled rejections go to
// the engine's crash capture, which stamps the report and stores it.
import { bridgeApi } from "./bridgeApi";
import type { CrashSource } from "./records";

/** The error and stack texts of an unhandled rejection's reason. */
export function rejectionTexts(reason: unknown): [string, string] {
  if (reason instanceof Error) return [reason.message, reason.stack ?? ""];
  if (reason === undefined || reason === null) return ["unknown rejection", ""];
  return [String(reason), ""];
}

/** The error and stack texts of an uncaught error event. */
export function errorEventTexts(event: Pick<ErrorEvent, "error" | "message" | "filename" | "lineno" | "colno">): [
  string,
  string,
] {
  const error = event.error instanceof Error ? event.error : null;
  const message = error?.message || event.message || "unknown error";
  const stack = error?.stack || `${event.filename}:${event.lineno}:${event.colno}`;
  return [message, stack];
}

/** Hands a failure to the engine; never throws into the failing code. */
export function capture(error: string, stack: string, source: CrashSource): void {
  bridgeApi.crash.capture({ error, stack, source }).catch((failure) =>
    console.error("[db] failed to persist crash report:", failure),
  );
}

let installed = false;

export function installCrashCapture(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event) => capture(...errorEventTexts(event), "window-error"));
  window.addEventListener("unhandledrejection", (event) =>
    capture(...rejectionTexts(event.reason), "unhandled-rejection"),
  );
}
