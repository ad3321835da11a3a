// Creating a group from the sidebar: the "+ new group" button, offered once
// there are two candidates (the accepted contacts), and its inline form.
import { useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { reportFailure } from "../../runtime/log";

export interface Candidate {
  peerId: string;
  name: string;
}

export function NewGroupForm({ candidates }: { candidates: readonly Candidate[] }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [ticked, setTicked] = useState<string[]>([]);
  if (candidates.length < 2) return null;

  const close = () => {
    setOpen(false);
    setName("");
    setTicked([]);
  };
  // Contacts removed meanwhile are no longer offered, nor sent.
  const members = ticked.filter((peerId) => candidates.some((candidate) => candidate.peerId === peerId));

  if (!open) {
    return (
      <button type="button" className="small button-secondary sidebar-line" onClick={() => setOpen(true)}>
        + new group
      </button>
    );
  }
  return (
    <form
      className="new-group"
      onSubmit={(event) => {
        event.preventDefault();
        const trimmed = name.trim();
        if (!trimmed || members.length === 0) return;
        bridgeApi.session.createGroup({ name: trimmed, memberPeerIds: members }).catch(reportFailure("createGroup"));
        close();
      }}
    >
      <input aria-label="Group name" placeholder="Group name..." value={name} onChange={(event) => setName(event.target.value)} />
      {candidates.map((candidate) => (
        <label key={candidate.peerId} className="new-group-member">
          <input
            type="checkbox"
            checked={ticked.includes(candidate.peerId)}
            onChange={(event) =>
              setTicked((now) =>
                event.target.checked ? [...now, candidate.peerId] : now.filter((peerId) => peerId !== candidate.peerId),
              )
            }
          />
          {candidate.name}
        </label>
      ))}
      <div className="actions">
        <button type="submit" className="small">
          create
        </button>
        <button type="button" className="small button-secondary" onClick={close}>
          cancel
        </button>
      </div>
    </form>
  );
}
