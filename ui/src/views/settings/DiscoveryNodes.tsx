// The discovery servers this installation knows, the preferred one marked,
// with the two ways back to the default.
import { useEffect, useState } from "react";
import { call } from "../../runtime/bridge";
import { log } from "../../runtime/log";

interface ServerListing {
  servers: string[];
  preferred: string | null;
}

export function DiscoveryNodes() {
  const [listing, setListing] = useState<ServerListing>({ servers: [], preferred: null });
  const run = (name: string) =>
    call<ServerListing>(name)
      .then(setListing)
      .catch((failure) => log.discovery.warn(`${name} failed:`, failure));
  useEffect(() => void run("servers.list"), []);
  return (
    <section className="card">
      <h3>Discovery Nodes</h3>
      <ul className="server-list mono">
        {listing.servers.map((url) => (
          <li key={url}>
            {url}
            {url === listing.preferred && <span className="hint"> (preferred)</span>}
          </li>
        ))}
      </ul>
      <div className="actions">
        {listing.servers.length > 1 && (
          <button type="button" className="button-secondary" onClick={() => void run("servers.resetKnown")}>
            Reset to primary
          </button>
        )}
        {listing.preferred && (
          <button type="button" className="button-secondary" onClick={() => void run("servers.clearPreferred")}>
            Clear preference
          </button>
        )}
      </div>
    </section>
  );
}
