// Crash capture of the page: uncaught errors and unhandled rejections become
// crash reports in the engine's crash-report table.
import { call } from "./bridge";
import { log } from "./log";

export const APP_VERSION = "0.6.1";
const MAX_TEXT = 4096;
const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export type CrashSource = "window-error" | "unhandled-rejection" | "ui-error-boundary";

export interface CrashReport {
  id: string;
  timestamp: number;
  error: string;
  stack: string;
  appVersion: string;
  os: string;
  source: CrashSource;
}

/** The platform of a user-agent text, first match wins. */
export function osFromUserAgent(userAgent: string): string {
  if (userAgent.includes("Win")) return "windows";
  if (userAgent.includes("Mac")) return "macos";
  if (userAgent.includes("Linux")) return "linux";
  if (userAgent.includes("iPhone") || userAgent.includes("iPad")) return "ios";
  if (userAgent.includes("Android")) return "android";
  return "unknown";
}

export function buildCrashReport(
  error: string,
  stack: string,
  source: CrashSource,
  nowMs: number,
  userAgent: string,
  random: () => number = Math.random,
): CrashReport {
  let suffix = "";
  for (let i = 0; i < 6; i++) suffix += BASE36[Math.floor(random() * 36) % 36];
  return {
    id: `crash-${nowMs.toString(16)}-${suffix}`,
    timestamp: Math.floor(nowMs / 1000),
    error: error.slice(0, MAX_TEXT),
    stack: stack.slice(0, MAX_TEXT),
    appVersion: APP_VERSION,
    os: osFromUserAgent(userAgent),
    source,
  };
}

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

const reports: CrashReport[] = [];

/** Records a report in memory first, then persists it; never throws. */
export function capture(error: string, stack: string, source: CrashSource): void {
  try {
    const report = buildCrashReport(error, stack, source, Date.now(), navigator.userAgent);
    reports.unshift(report);
    call("db_add_crash_report", { report }).catch((e) => log.db.error("failed to persist crash report:", e));
  } catch {
    // A capture must never fail the code that failed.
  }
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
