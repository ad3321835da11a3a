// The member list of a group: each member with avatar and name, the remove
// buttons for the group's creator, and "Leave group" behind a confirmation.
import { useState } from "react";
import { Avatar } from "../Avatar";

interface Props {
  members: readonly string[];
  localPeerId: string;
  /** Only the creator's removals are honoured by the other members. */
  mayRemove: boolean;
  nameOf: (peerId: string) => string;
  onRemove: (peerId: string) => void;
  onLeave: () => void;
}

export function GroupMembers({ members, localPeerId, mayRemove, nameOf, onRemove, onLeave }: Props) {
  const [confirmLeave, setConfirmLeave] = useState(false);
  return (
    <section className="member-list" aria-label="Members">
      {members.map((member) => (
        <div key={member} className="member-row">
          <Avatar peerId={member} size={16} />
          <span className="row-name">{nameOf(member)}</span>
          {mayRemove && member !== localPeerId && (
            <button type="button" className="small button-secondary" aria-label={`Remove ${nameOf(member)}`} onClick={() => onRemove(member)}>
              remove
            </button>
          )}
        </div>
      ))}
      {confirmLeave ? (
        <span className="confirm">
          <span>Leave this group?</span>
          <button type="button" className="small danger" onClick={onLeave}>
            yes
          </button>
          <button type="button" className="small button-secondary" onClick={() => setConfirmLeave(false)}>
            no
          </button>
        </span>
      ) : (
        <button type="button" className="small danger" onClick={() => setConfirmLeave(true)}>
          Leave group
        </button>
      )}
    </section>
  );
}
