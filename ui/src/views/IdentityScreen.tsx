// What "/" shows once the gate opens, until the main layout exists: the
// unlocked identity itself.
import { useEffect, useState } from "react";
import { call } from "../runtime/bridge";
import { log } from "../runtime/log";
import { toggleTheme } from "../runtime/theme";
import { Avatar } from "./Avatar";

interface IdentityInfo {
  public_key: string;
  fingerprint: string;
  display_name: string | null;
}

export function IdentityScreen() {
  const [identity, setIdentity] = useState<IdentityInfo | null>(null);

  useEffect(() => {
    let current = true;
    call<IdentityInfo>("get_identity_info")
      .then((info) => current && setIdentity(info))
      .catch((failure) => log.app.error("get_identity_info failed", failure));
    return () => {
      current = false;
    };
  }, []);

  if (!identity) return null;
  return (
    <main className="screen">
      <div className="panel">
        <h1>tessaryn</h1>
        <section className="identity" data-testid="identity">
          <div className="identity-head">
            <Avatar peerId={identity.public_key} size={48} />
            <strong data-testid="display-name">{identity.display_name ?? "me"}</strong>
          </div>
          <dl>
            <dt>Peer ID</dt>
            <dd data-testid="peer-id">{identity.public_key}</dd>
            <dt>Fingerprint</dt>
            <dd data-testid="fingerprint">{identity.fingerprint}</dd>
          </dl>
        </section>
        <button type="button" className="button-secondary" onClick={() => void toggleTheme()}>
          Toggle theme
        </button>
      </div>
    </main>
  );
}
