// The unlock page: unlocks the stored identity, or encrypts a legacy key file
// with a new password when the migrate flag is set.
import { useEffect, useState, type FormEvent } from "react";
import { bridgeApi } from "../runtime/bridgeApi";
import { log } from "../runtime/log";
import { Field } from "./Field";
import { useRouter } from "./router";

function introduction(migrate: boolean, askUsername: boolean): string {
  if (migrate) return "Set a password to encrypt your identity key. You'll need this password each time you launch.";
  if (askUsername) return "Enter your username and password. Same credentials on any device = same identity.";
  return "Enter your password to unlock your identity.";
}

export function UnlockPage() {
  const { location, navigate } = useRouter();
  const migrate = location.state?.migrate === true;
  const [askUsername, setAskUsername] = useState(false);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let current = true;
    bridgeApi.commands.has_stored_username()
      .then((stored) => current && setAskUsername(!stored))
      .catch((failure) => log.app.error("asking for a stored username failed", failure));
    return () => {
      current = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const name = username.trim();
    if (askUsername && name.length === 0) {
      setError("Username cannot be empty");
      return;
    }
    if (password.length === 0) {
      setError("Password cannot be empty");
      return;
    }
    setError("");
    setBusy(true);
    try {
      const { migrate_identity, unlock_identity } = bridgeApi.commands;
      await (migrate ? migrate_identity : unlock_identity)({
        password,
        username: askUsername ? name : null,
      });
      setBusy(false);
      navigate("/");
    } catch (failure) {
      log.app.error("unlock failed", failure);
      setError(askUsername ? "Wrong username or password" : "Wrong password");
      setBusy(false);
    }
  };

  const idle = migrate ? "Encrypt & Unlock" : "Unlock";
  const working = migrate ? "Encrypting..." : "Unlocking...";
  return (
    <main className="screen">
      <form className="panel" onSubmit={submit}>
        <h1>tessaryn</h1>
        <p className="tagline">{introduction(migrate, askUsername)}</p>
        {askUsername && (
          <Field
            type="text"
            placeholder="Username"
            autoComplete="username"
            value={username}
            onChange={setUsername}
            autoFocus
          />
        )}
        <Field
          type="password"
          placeholder="Password"
          autoComplete="current-password"
          value={password}
          onChange={setPassword}
          autoFocus={!askUsername}
        />
        <p className="error" role="alert">
          {error}
        </p>
        <button type="submit" disabled={busy}>
          {busy ? working : idle}
        </button>
      </form>
    </main>
  );
}
