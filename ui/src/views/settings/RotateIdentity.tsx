// The identity rotation form: a new keypair from a new username and password.
// The engine announces the rotation on the old identity's links before its
// session restarts; the page then reloads into the new identity.
import { useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { rotationRefusal, type RotationFields } from "./settingsChecks";

const RELOAD_DELAY_MS = 200;

const EMPTY: RotationFields = { currentPassword: "", newUsername: "", newPassword: "", confirmPassword: "" };

export function RotateIdentity() {
  const [open, setOpen] = useState(false);
  // Kept when the form closes, so a reopened form shows what was typed.
  const [fields, setFields] = useState<RotationFields>(EMPTY);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const field = (key: keyof RotationFields) => (event: React.ChangeEvent<HTMLInputElement>) =>
    setFields((previous) => ({ ...previous, [key]: event.target.value }));

  const rotate = async () => {
    const refusal = rotationRefusal(fields);
    if (refusal) {
      setError(refusal);
      return;
    }
    setError("");
    setBusy(true);
    try {
      await bridgeApi.commands.rotate_identity({
        currentPassword: fields.currentPassword,
        newUsername: fields.newUsername.trim(),
        newPassword: fields.newPassword,
      });
      window.setTimeout(() => window.location.reload(), RELOAD_DELAY_MS);
    } catch (failure) {
      setError(String(failure));
      setBusy(false);
    }
  };

  return (
    <section className="card">
      <h3>Rotate Identity</h3>
      {!open ? (
        <>
          <p className="hint">Generate a new keypair for a compromised device. Connected peers will be notified of the rotation.</p>
          <button type="button" className="button-secondary" onClick={() => setOpen(true)}>
            Rotate keypair
          </button>
        </>
      ) : (
        <form
          className="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void rotate();
          }}
        >
          <input type="password" placeholder="Current password" aria-label="Current password" autoComplete="current-password" value={fields.currentPassword} onChange={field("currentPassword")} />
          <input type="text" placeholder="New username" aria-label="New username" autoComplete="username" value={fields.newUsername} onChange={field("newUsername")} />
          <input type="password" placeholder="New password (min 8 characters)" aria-label="New password" autoComplete="new-password" value={fields.newPassword} onChange={field("newPassword")} />
          <input type="password" placeholder="Confirm new password" aria-label="Confirm new password" autoComplete="new-password" value={fields.confirmPassword} onChange={field("confirmPassword")} />
          <p className="error" role={error ? "alert" : undefined}>
            {error}
          </p>
          <div className="actions">
            <button type="submit" disabled={busy}>
              {busy ? "Rotating..." : "Confirm rotation"}
            </button>
            <button type="button" className="button-secondary" onClick={() => setOpen(false)}>
              Cancel
            </button>
          </div>
        </form>
      )}
    </section>
  );
}
