// A value read from the engine once and kept fresh by its events: an event
// that carries the new value is taken as it is, one that only says the value
// changed reads it again. An answer that a newer read or a carried value
// overtook is dropped, so the view always ends on the newest value; a value
// of another read is never shown.
import { useEffect, useRef, useState } from "react";
import { onBridgeEvent, type BridgeEventName, type BridgeEvents, type ListenToEvent } from "./bridgeEvents";
import { log } from "./log";

export interface BridgeRead<T> {
  /** What is read, its arguments included: the log names it, and another key reads afresh. */
  key: string;
  read: () => Promise<T>;
  /** Events whose data is the new value, each with the way to take it. */
  carriedBy?: { [E in BridgeEventName]?: (data: BridgeEvents[E]) => T };
  /** Events that only say the value may have changed; a test narrows one by its data. */
  staleOn?: { [E in BridgeEventName]?: true | ((data: BridgeEvents[E]) => boolean) };
}

export interface ReadWatch {
  refresh(): void;
  stop(): void;
}

function entries<V>(map: object | undefined): [BridgeEventName, V][] {
  return Object.entries(map ?? {}) as [BridgeEventName, V][];
}

/** Reads, then follows the events, handing every newer value to `show`. */
export function watchRead<T>(spec: BridgeRead<T>, show: (value: T) => void, listen: ListenToEvent = onBridgeEvent): ReadWatch {
  let sequence = 0;
  let stopped = false;
  const refresh = () => {
    const read = ++sequence;
    spec.read().then(
      (value) => !stopped && read === sequence && show(value),
      (failure) => log.app.warn(`reading ${spec.key} failed:`, failure),
    );
  };
  const stops = [
    ...entries<(data: unknown) => T>(spec.carriedBy).map(([name, take]) =>
      listen(name, (data) => {
        // Every later change raises the event again, so a read still on its way adds nothing.
        ++sequence;
        show(take(data));
      }),
    ),
    ...entries<true | ((data: unknown) => boolean)>(spec.staleOn).map(([name, test]) =>
      listen(name, (data) => (test === true || test(data)) && refresh()),
    ),
  ];
  refresh();
  return {
    refresh,
    stop: () => {
      stopped = true;
      stops.forEach((unlisten) => unlisten());
    },
  };
}

/** The value of `spec` (`initial` until its first answer) and a way to read it again now. */
export function useBridgeRead<T>(spec: BridgeRead<T> | null, initial: T): [T, () => void] {
  const key = spec?.key ?? "";
  const [held, setHeld] = useState<{ key: string; value: T } | null>(null);
  const watch = useRef<ReadWatch | null>(null);

  useEffect(() => {
    if (!spec) return;
    const current = watchRead(spec, (value) => setHeld({ key, value }));
    watch.current = current;
    return () => {
      current.stop();
      if (watch.current === current) watch.current = null;
    };
  }, [key]);

  return [held && held.key === key ? held.value : initial, () => watch.current?.refresh()];
}
