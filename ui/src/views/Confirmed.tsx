// A button that asks once more before it acts: for what cannot be undone in one click.
import { useState } from "react";

/** A button that asks once more before it acts. */
export function Confirmed(props: { label: string; question: string; confirm: string; onConfirm: () => void }) {
  const [asking, setAsking] = useState(false);
  if (!asking)
    return (
      <button type="button" className="button-secondary" onClick={() => setAsking(true)}>
        {props.label}
      </button>
    );
  return (
    <div className="confirm-block">
      <p>{props.question}</p>
      <div className="actions">
        <button
          type="button"
          className="danger"
          onClick={() => {
            props.onConfirm();
            setAsking(false);
          }}
        >
          {props.confirm}
        </button>
        <button type="button" className="button-secondary" onClick={() => setAsking(false)}>
          Cancel
        </button>
      </div>
    </div>
  );
}
