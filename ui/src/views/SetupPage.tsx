// The setup page: a landing stage, then the form that derives a new identity
// from a username and a password.
import { useEffect, useState, type FormEvent, type KeyboardEvent } from "react";
import { bridgeApi } from "../runtime/bridgeApi";
import { log } from "../runtime/log";
import { MIN_PASSWORD_LENGTH, passwordStrength } from "./passwordStrength";
import { Field } from "./Field";
import { useRouter } from "./router";
import { type ServerStatus, serverStatusText } from "./serverStatus";
import { MAX_USERNAME_LENGTH, setupRefusal, setupSubmittable } from "./setupForm";
import { StatusDot } from "./StatusDot";

const SCORE_COLOURS = ["var(--status-danger)", "var(--status-warning)", "var(--status-info)", "var(--status-success)"];

function Heading() {
  return (
    <>
      <h1>tessaryn</h1>
      <p className="tagline">Peer to peer comms system</p>
    </>
  );
}

function ServerStatusLine({ status }: { status: ServerStatus }) {
  const tone = status.kind === "online" ? "success" : status.kind === "offline" ? "danger" : "warning";
  return (
    <div className="server-status" data-testid="server-status">
      <StatusDot tone={tone} pulsing={status.kind === "connecting"} />
      <span>{serverStatusText(status)}</span>
    </div>
  );
}

function StrengthMeter({ password }: { password: string }) {
  if (password.length === 0) return null;
  if (password.length < MIN_PASSWORD_LENGTH) {
    return (
      <p className="hint">
        Password must be at least 8 characters ({MIN_PASSWORD_LENGTH - password.length} more needed)
      </p>
    );
  }
  const { score, label } = passwordStrength(password);
  return (
    <div className="strength" data-testid="strength">
      <div className="strength-bars">
        {[0, 1, 2, 3].map((i) => (
          <span
            key={i}
            className="strength-bar"
            data-filled={i <= score}
            style={i <= score ? { background: SCORE_COLOURS[score] } : undefined}
          />
        ))}
      </div>
      <span style={{ color: SCORE_COLOURS[score] }}>{label}</span>
    </div>
  );
}

function useServerStatus(): ServerStatus {
  const [status, setStatus] = useState<ServerStatus>({ kind: "connecting" });
  useEffect(() => {
    let current = true;
    bridgeApi.discovery.health()
      .then((health) => {
        if (current) setStatus({ kind: "online", nodes: health.nodes ?? 1, peers: health.peers ?? 0 });
      })
      .catch((error) => {
        if (!current) return;
        log.discovery.warn("Health check failed", error);
        setStatus({ kind: "offline" });
      });
    return () => {
      current = false;
    };
  }, []);
  return status;
}

export function SetupPage() {
  const { navigate } = useRouter();
  const status = useServerStatus();
  const [stage, setStage] = useState<"landing" | "form">("landing");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  if (stage === "landing") {
    return (
      <main className="screen">
        <div className="panel">
          <Heading />
          <ul className="bullets">
            <li>End-to-end encrypted messaging</li>
            <li>Direct peer-to-peer — no servers store your data</li>
            <li>Your username + password generate your cryptographic identity</li>
            <li>Same credentials = same identity on any device</li>
          </ul>
          <button type="button" onClick={() => setStage("form")}>
            Enter
          </button>
        </div>
      </main>
    );
  }

  const submit = async (event: FormEvent | KeyboardEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    const refusal = setupRefusal({ username, password, confirm });
    if (refusal) {
      setError(refusal);
      return;
    }
    setError("");
    setBusy(true);
    const name = username.trim();
    try {
      await bridgeApi.commands.setup_identity({ username: name, password, displayName: name });
      setBusy(false);
      navigate("/");
    } catch (failure) {
      setError(String(failure));
      setBusy(false);
    }
  };

  return (
    <main className="screen">
      {/* Enter submits even while the button is disabled, so the refusal shows. */}
      <form className="panel" onSubmit={submit} onKeyDown={(e) => e.key === "Enter" && submit(e)}>
        <Heading />
        <ServerStatusLine status={status} />
        <Field
          type="text"
          placeholder="Username"
          maxLength={MAX_USERNAME_LENGTH}
          autoComplete="username"
          value={username}
          onChange={setUsername}
          autoFocus
        />
        <Field
          type="password"
          placeholder="Password (min 8 characters)"
          autoComplete="new-password"
          value={password}
          onChange={setPassword}
        />
        <Field
          type="password"
          placeholder="Confirm password"
          autoComplete="new-password"
          value={confirm}
          onChange={setConfirm}
        />
        <StrengthMeter password={password} />
        <p className="error" role="alert">
          {error}
        </p>
        <button type="submit" disabled={busy || !setupSubmittable({ username, password, confirm })}>
          {busy ? "Deriving identity..." : "Create Identity"}
        </button>
        <p className="note">
          Your username and password derive your keypair. Remember them to recover your identity on any device.
        </p>
      </form>
    </main>
  );
}
