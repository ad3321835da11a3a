// The safety-number dialog: the number both users compare out of band.
import { useEffect, useState } from "react";
import { Avatar } from "../Avatar";
import { Modal } from "../Modal";
import { safetyNumber } from "./safetyNumber";

export function SafetyNumberDialog(props: { localKey: string; remoteKey: string; name: string; onClose: () => void }) {
  const { localKey, remoteKey, name, onClose } = props;
  const [number, setNumber] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    setNumber(null);
    void safetyNumber(localKey, remoteKey).then((value) => current && setNumber(value));
    return () => {
      current = false;
    };
  }, [localKey, remoteKey]);
  const groups = number?.split(" ") ?? [];
  return (
    <Modal title="Safety Number" closeLabel="Close safety number" onClose={onClose}>
      <p>
        Compare this number with <strong>{name}</strong> using a separate channel (in person, phone, etc). If the numbers
        match, the connection is secure.
      </p>
      <div className="safety-avatars">
        <figure>
          <Avatar peerId={localKey} size={32} />
          <figcaption>you</figcaption>
        </figure>
        <figure>
          <Avatar peerId={remoteKey} size={32} />
          <figcaption>{name}</figcaption>
        </figure>
      </div>
      <div className="safety-number mono" data-testid="safety-number">
        {[0, 1, 2, 3].map((row) => (
          <div key={row}>{groups.slice(row * 3, row * 3 + 3).join(" ")}</div>
        ))}
      </div>
      <p className="hint">Both peers see the same number for the same conversation.</p>
    </Modal>
  );
}
