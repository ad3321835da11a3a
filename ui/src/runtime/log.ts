// The page's logger: one channel per category. Lines go to the engine's
// logger, which prefixes the channel's tag and applies the configured level,
// and to the page's console.
import { bridgeApi } from "./bridgeApi";
import type { LogChannel, LogLevel } from "./records";

type Channel = Record<LogLevel, (...values: unknown[]) => void>;

const CHANNELS: Record<LogChannel, string> = {
  crypto: "crypto",
  webrtc: "webrtc",
  sync: "cr-sync",
  tofu: "tofu",
  db: "db",
  file: "file",
  auth: "auth",
  discovery: "discovery",
  dev: "dev",
  app: "app",
};

/** A value as the engine's log line shows it: errors by their message. */
function loggable(value: unknown): unknown {
  return value instanceof Error ? value.message : value;
}

function channel(name: LogChannel): Channel {
  const line =
    (level: LogLevel) =>
    (...values: unknown[]) => {
      console[level](`[${CHANNELS[name]}]`, ...values);
      bridgeApi.log.write({ channel: name, level, values: values.map(loggable) }).catch(() => {
        // The console already has the line.
      });
    };
  return { debug: line("debug"), info: line("info"), warn: line("warn"), error: line("error") };
}

export const log = Object.fromEntries(Object.keys(CHANNELS).map((name) => [name, channel(name as LogChannel)])) as Record<
  LogChannel,
  Channel
>;

/** A rejection handler that logs a failed operation on the `app` channel. */
export function reportFailure(operation: string) {
  return (failure: unknown) => log.app.error(`${operation} failed:`, failure);
}
