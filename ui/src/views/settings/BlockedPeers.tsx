// The blocked peers: who they are and the way to let each back in as a stranger.
import { useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { onBridgeEvent } from "../../runtime/bridgeEvents";
import { log } from "../../runtime/log";
import type { BlockedPeerRecord } from "../../runtime/records";
import { unknownName } from "../main/peerNames";

export function BlockedPeers() {
  const [blocked, setBlocked] = useState<BlockedPeerRecord[]>([]);

  useEffect(() => {
    const load = () =>
      bridgeApi.contacts.blocked()
        .then(setBlocked)
        .catch((failure) => log.app.warn("failed to load blocked peers:", failure));
    void load();
    return onBridgeEvent("contacts", () => void load());
  }, []);

  const unblock = (peerId: string) =>
    bridgeApi.contacts.unblock({ peerId }).catch((failure) => log.app.error("unblocking failed:", failure));

  return (
    <section className="card" aria-label="Blocked peers">
      <h3>Blocked Peers</h3>
      {blocked.length === 0 ? (
        <p className="hint">Nobody is blocked.</p>
      ) : (
        <ul className="blocked-peers">
          {blocked.map((peer) => (
            <li key={peer.peerId}>
              <span>{peer.displayName || unknownName(peer.peerId)}</span>
              <span className="mono">{peer.peerId.slice(0, 16)}…</span>
              <button type="button" className="small button-secondary" onClick={() => void unblock(peer.peerId)}>
                Unblock
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
