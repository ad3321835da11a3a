// The add-contact dialog: a Peer ID in, a contact request out.
import { useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import { Modal } from "../Modal";
import { isPeerId } from "./peerNames";

export function AddContactDialog({ onClose }: { onClose: () => void }) {
  const [input, setInput] = useState("");
  const trimmed = input.trim();
  const invalid = trimmed !== "" && !isPeerId(trimmed);
  const send = () => {
    if (!isPeerId(trimmed)) return;
    bridgeApi.session.sendContactRequest({ peerId: trimmed }).catch((failure) =>
      log.app.error("failed to send contact request:", failure),
    );
    onClose();
  };
  return (
    <Modal title="Add Contact" onClose={onClose}>
      <p className="hint">Enter the peer ID to send a contact request</p>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        <label className="field">
          <span>Peer ID</span>
          <input
            autoFocus
            placeholder="e.g., a1b2c3d4e5f6..."
            value={input}
            aria-invalid={invalid}
            onChange={(event) => setInput(event.target.value)}
          />
        </label>
        <p className={invalid ? "error" : "hint"}>
          {invalid ? "Invalid peer ID format (must be 64 hex characters)" : "The hexadecimal peer ID (public key)"}
        </p>
        <div className="actions">
          <button type="button" className="button-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" disabled={!isPeerId(trimmed)}>
            Send Request
          </button>
        </div>
      </form>
    </Modal>
  );
}
