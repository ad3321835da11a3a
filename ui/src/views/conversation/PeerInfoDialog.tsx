// The peer information dialog: presence, public key, when the key was first
// and last seen, the contact state with removing and blocking, and the way to
// the safety number.
import { useCallback, useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { KnownKeyRecord } from "../../runtime/records";
import { Avatar } from "../Avatar";
import { useCopy } from "../clipboard";
import { Confirmed } from "../Confirmed";
import { useSessionData } from "../main/SessionData";
import { presenceOf, presenceTone } from "../main/presence";
import { SafetyNumberDialog } from "../message/SafetyNumberDialog";
import { Modal } from "../Modal";

/** The local date of a time in whole seconds. */
export function secondsDate(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString();
}

export function PeerInfoDialog({ peerId, name, onClose }: { peerId: string; name: string; onClose: () => void }) {
  const { state, contacts } = useSessionData();
  const presence = presenceOf(state, peerId);
  const [copied, copy] = useCopy();
  const [known, setKnown] = useState<KnownKeyRecord | null>(null);
  const [verifying, setVerifying] = useState(false);
  const contact = contacts.find((entry) => entry.peerId === peerId);
  const close = useCallback(onClose, [onClose]);
  const backToInfo = useCallback(() => setVerifying(false), []);

  useEffect(() => {
    let current = true;
    bridgeApi.commands.db_get_known_key({ peerId })
      .then((record) => current && setKnown(record))
      .catch((failure) => log.db.warn("reading the known key failed:", failure));
    return () => {
      current = false;
    };
  }, [peerId]);

  const report = (failure: unknown) => log.app.error("contact request failed:", failure);
  const respond = (accepted: boolean) => bridgeApi.session.respondToContactRequest({ peerId, accepted }).catch(report);
  const remove = () => bridgeApi.contacts.remove({ peerId }).catch((failure) => log.app.error("removing failed:", failure));
  const block = () =>
    bridgeApi.contacts.block({ peerId })
      .then(close)
      .catch((failure) => log.app.error("blocking failed:", failure));

  if (verifying && state?.identity)
    return <SafetyNumberDialog localKey={state.identity.public_key} remoteKey={peerId} name={name} onClose={backToInfo} />;

  return (
    <Modal title="Peer Info" closeLabel="Close peer info" onClose={close}>
      <div className="peer-info-head">
        <span className="avatar-with-dot medium">
          <Avatar peerId={peerId} size={64} />
          <span className={`status-dot medium ${presenceTone(presence)}`} aria-hidden="true" />
        </span>
        <div>
          <strong>{name}</strong>
          <p className={`presence ${presenceTone(presence)}`}>{presence ?? "offline"}</p>
        </div>
      </div>
      <h3>Public Key</h3>
      <p className="mono break">
        {peerId}
        <button type="button" className="icon-button" aria-label="Copy public key" onClick={() => copy(peerId)}>
          {copied ? "✓" : "⧉"}
        </button>
      </p>
      {known && (
        <dl className="known-key">
          <dt>First seen</dt>
          <dd>{secondsDate(known.firstSeen)}</dd>
          <dt>Last seen</dt>
          <dd>{secondsDate(known.lastSeen)}</dd>
        </dl>
      )}
      <h3>Contact</h3>
      <div className="actions">
        {!contact && (
          <button type="button" className="small" onClick={() => bridgeApi.session.sendContactRequest({ peerId }).catch(report)}>
            Add contact
          </button>
        )}
        {contact?.status === "pending" && contact.direction === "outgoing" && <span>Request sent</span>}
        {contact?.status === "pending" && contact.direction === "incoming" && (
          <>
            <button type="button" className="small" onClick={() => void respond(true)}>
              Accept
            </button>
            <button type="button" className="small button-secondary" onClick={() => void respond(false)}>
              Decline
            </button>
          </>
        )}
        {contact?.status === "accepted" && <span>Contact</span>}
      </div>
      <div className="actions">
        {contact?.status === "accepted" && (
          <Confirmed
            label="Remove contact"
            question={`Remove ${name} from your contacts? They can still send you a contact request.`}
            confirm="Remove"
            onConfirm={() => void remove()}
          />
        )}
        <Confirmed
          label="Block"
          question={`Block ${name}? Nothing they send will reach you until you unblock them in the settings.`}
          confirm="Block"
          onConfirm={() => void block()}
        />
      </div>
      <button type="button" className="button-secondary" onClick={() => setVerifying(true)}>
        Verify Safety Number
      </button>
    </Modal>
  );
}
