// The presence of a set of peers, asked of the session whenever its state
// changes and every 30 seconds, since presence expires without an event.
import { useEffect, useState } from "react";
import { onEvent } from "../../runtime/bridge";
import { bridgeApi } from "../../runtime/bridgeApi";
import type { Presence } from "../../runtime/records";

const RECHECK_MS = 30_000;

export function usePresence(peerIds: readonly string[]): Record<string, Presence> {
  const [presence, setPresence] = useState<Record<string, Presence>>({});
  const key = [...peerIds].sort().join(",");
  useEffect(() => {
    let current = true;
    const read = () => {
      void Promise.all(
        peerIds.map((peerId) =>
          bridgeApi.session.getPeerPresence({ peerId }).then(
            (value) => [peerId, value] as const,
            () => [peerId, "offline"] as const,
          ),
        ),
      ).then((entries) => current && setPresence(Object.fromEntries(entries)));
    };
    read();
    const stop = onEvent("session.state", read);
    const timer = window.setInterval(read, RECHECK_MS);
    return () => {
      current = false;
      stop();
      window.clearInterval(timer);
    };
  }, [key]);
  return presence;
}

export function presenceTone(presence: Presence | undefined): "success" | "warning" | "neutral" {
  return presence === "online" ? "success" : presence === "away" ? "warning" : "neutral";
}
