// The updates section: a check on request against the configured release
// endpoint. A release it finds is also announced by the update banner; the
// engine does not install, so the section says how to.
import { useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { INSTALL_HINT } from "../main/UpdateBanner";

type CheckState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "latest" }
  | { kind: "available"; version: string }
  | { kind: "error"; text: string };

export function UpdateCheck() {
  const [state, setState] = useState<CheckState>({ kind: "idle" });

  const check = () => {
    setState({ kind: "checking" });
    bridgeApi.updater.check()
      .then((release) => setState(release ? { kind: "available", version: release.version } : { kind: "latest" }))
      .catch((failure) => setState({ kind: "error", text: String(failure) }));
  };

  return (
    <section className="card">
      <h3>Updates</h3>
      {state.kind === "idle" && (
        <button type="button" className="button-secondary" onClick={check}>
          Check for updates
        </button>
      )}
      {state.kind === "checking" && <p>Checking...</p>}
      {state.kind === "latest" && (
        <>
          <p>You're on the latest version</p>
          <button type="button" className="button-secondary" onClick={check}>
            Check again
          </button>
        </>
      )}
      {state.kind === "available" && (
        <>
          <p>
            Update available: <strong>{state.version}</strong>
          </p>
          <p className="hint">{INSTALL_HINT}</p>
        </>
      )}
      {state.kind === "error" && (
        <>
          <p className="error-text">{state.text}</p>
          <button type="button" className="button-secondary" onClick={check}>
            Retry
          </button>
        </>
      )}
    </section>
  );
}
