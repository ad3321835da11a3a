// A value read from the engine and read again whenever one of the named
// events says it changed. Answers arriving out of order are dropped, so the
// view always ends on the newest read; a value of another read is never shown.
import { useEffect, useRef, useState } from "react";
import { call, onEvent } from "./bridge";
import { log } from "./log";

export interface BridgeRead {
  call: string;
  args?: Record<string, unknown>;
  /** Events that make the value stale; `accept` narrows them by their data. */
  events: string[];
  accept?: (event: string, data: unknown) => boolean;
}

export function useBridgeRead<T>(read: BridgeRead | null, initial: T): [T, () => void] {
  const key = read ? JSON.stringify([read.call, read.args ?? {}]) : "";
  const [held, setHeld] = useState<{ key: string; value: T } | null>(null);
  const latest = useRef({ read, sequence: 0 });
  latest.current.read = read;
  const [refresh, setRefresh] = useState(0);

  useEffect(() => {
    if (!read) return;
    const sequence = ++latest.current.sequence;
    call<T>(read.call, read.args ?? {})
      .then((value) => {
        if (latest.current.sequence === sequence) setHeld({ key, value });
      })
      .catch((failure) => log.app.warn(`${read.call} failed:`, failure));
  }, [key, refresh]);

  useEffect(() => {
    if (!read) return;
    const stop = read.events.map((name) =>
      onEvent(name, (data) => {
        const current = latest.current.read;
        if (!current?.accept || current.accept(name, data)) setRefresh((n) => n + 1);
      }),
    );
    return () => stop.forEach((unlisten) => unlisten());
  }, [key]);

  return [held && held.key === key ? held.value : initial, () => setRefresh((n) => n + 1)];
}
