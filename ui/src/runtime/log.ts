// The page's logger: one channel per category, each line prefixed with the
// channel's tag.

type Level = "debug" | "info" | "warn" | "error";
type Channel = Record<Level, (...values: unknown[]) => void>;

const TAGS = {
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

function channel(tag: string): Channel {
  const line =
    (level: Level) =>
    (...values: unknown[]) =>
      console[level](`[${tag}]`, ...values);
  return { debug: line("debug"), info: line("info"), warn: line("warn"), error: line("error") };
}

export const log = Object.fromEntries(Object.entries(TAGS).map(([name, tag]) => [name, channel(tag)])) as Record<
  keyof typeof TAGS,
  Channel
>;
