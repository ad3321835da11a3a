// The discovery servers this installation knows, the preferred one marked:
// the user adds and removes servers of their own here, and has the two ways
// back to the default. A refused address shows the engine's reason.
import { useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { ServerListing } from "../../runtime/records";

export function DiscoveryNodes() {
  const [listing, setListing] = useState<ServerListing>({ servers: [], userAdded: [], preferred: null });
  const [address, setAddress] = useState("");
  const [error, setError] = useState("");
  const run = (operation: "list" | "resetKnown" | "clearPreferred") =>
    bridgeApi.servers[operation]()
      .then(setListing)
      .catch((failure) => log.discovery.warn(`${operation} of the server list failed:`, failure));
  const change = (operation: "add" | "remove", url: string) =>
    bridgeApi.servers[operation]({ url })
      .then((next) => {
        setListing(next);
        setError("");
        if (operation === "add") setAddress("");
      })
      .catch((failure) => setError(String(failure)));
  useEffect(() => void run("list"), []);
  return (
    <section className="card">
      <h3>Discovery Nodes</h3>
      <ul className="server-list mono">
        {listing.servers.map((url) => (
          <li key={url}>
            {url}
            {url === listing.preferred && <span className="hint"> (preferred)</span>}
            {listing.userAdded.includes(url) && (
              <button type="button" className="button-secondary" aria-label={`Remove ${url}`} onClick={() => void change("remove", url)}>
                Remove
              </button>
            )}
          </li>
        ))}
      </ul>
      <form
        className="actions"
        onSubmit={(event) => {
          event.preventDefault();
          void change("add", address.trim());
        }}
      >
        <input type="text" placeholder="wss://discovery.example" aria-label="Server address" value={address} onChange={(event) => setAddress(event.target.value)} />
        <button type="submit">Add server</button>
      </form>
      <p className="error" role={error ? "alert" : undefined}>
        {error}
      </p>
      <div className="actions">
        {listing.servers.length > 1 + listing.userAdded.length && (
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
