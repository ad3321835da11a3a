// The page's logger: one channel per category. Lines go to the engine's
// logger, which prefixes the channel's tag and applies the configured level,
// and to the page's console.
import { call } from "./bridge";

type Level = "debug" | "info" | "warn" | "error";
type Channel = Record<Level, (...values: unknown[]) => void>;

const CHANNELS = {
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
} as const;

type ChannelName = keyof typeof CHANNELS;

/** A value as the engine's log line shows it: errors by their message. */
function loggable(value: unknown): unknown {
  return value instanceof Error ? value.message : value;
}

function channel(name: ChannelName): Channel {
  const line =
    (level: Level) =>
    (...values: unknown[]) => {
      console[level](`[${CHANNELS[name]}]`, ...values);
      call("log.write", { channel: name, level, values: values.map(loggable) }).catch(() => {
        // The console already has the line.
      });
    };
  return { debug: line("debug"), info: line("info"), warn: line("warn"), error: line("error") };
}

export const log = Object.fromEntries(Object.keys(CHANNELS).map((name) => [name, channel(name as ChannelName)])) as Record<
  ChannelName,
  Channel
>;

/** A rejection handler that logs a failed operation on the `app` channel. */
export function reportFailure(operation: string) {
  return (failure: unknown) => log.app.error(`${operation} failed:`, failure);
}
