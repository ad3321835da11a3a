// A modal dialog over a dimmed backdrop: Escape, a click outside or its close
// button closes it.
import { useEffect, type ReactNode } from "react";

export function Modal(props: { title: string; closeLabel?: string; onClose: () => void; children: ReactNode }) {
  const { title, closeLabel, onClose, children } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="modal" role="dialog" aria-modal="true" aria-label={title}>
        <div className="modal-title">
          <h2>{title}</h2>
          {closeLabel && (
            <button type="button" className="icon-button" aria-label={closeLabel} onClick={onClose}>
              ×
            </button>
          )}
        </div>
        {children}
      </div>
    </div>
  );
}
