// A peer's presence, as the session's view state carries it for every
// accepted contact; the state's event follows every change, expiry included.
import type { Presence, SessionState } from "../../runtime/records";

/** "offline" for a peer the state does not list; nothing before the state is read. */
export function presenceOf(state: SessionState | null, peerId: string): Presence | undefined {
  return state ? (state.peerPresence[peerId] ?? "offline") : undefined;
}

export function presenceTone(presence: Presence | undefined): "success" | "warning" | "neutral" {
  return presence === "online" ? "success" : presence === "away" ? "warning" : "neutral";
}
