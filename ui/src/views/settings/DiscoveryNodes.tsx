// The discovery servers this installation knows, the preferred one marked,
// with the two ways back to the default.
import { useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { ServerListing } from "../../runtime/records";

export function DiscoveryNodes() {
  const [listing, setListing] = useState<ServerListing>({ servers: [], preferred: null });
  const run = (operation: keyof typeof bridgeApi.servers) =>
    bridgeApi.servers[operation]()
      .then(setListing)
      .catch((failure) => log.discovery.warn(`${operation} of the server list failed:`, failure));
  useEffect(() => void run("list"), []);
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
          <button type="button" className="button-secondary" onClick={() => void run("resetKnown")}>
            Reset to primary
          </button>
        )}
        {listing.preferred && (
          <button type="button" className="button-secondary" onClick={() => void run("clearPreferred")}>
            Clear preference
          </button>
        )}
      </div>
    </section>
  );
}
