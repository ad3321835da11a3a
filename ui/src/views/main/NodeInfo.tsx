// The information panel of one discovery node, with the switch to it.
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import { OpenSidebarButton } from "./Layout";
import { useSessionData } from "./SessionData";

export function NodeInfo({ url }: { url: string }) {
  const { state } = useSessionData();
  const server = state?.topology?.servers?.find((entry) => entry.url === url);
  const geo = server?.geo;
  return (
    <section className="view">
      <header className="view-header">
        <OpenSidebarButton />
        <h2>Node Info</h2>
      </header>
      <div className="view-body">
        <div className="card">
          <h3>Node</h3>
          <p className="mono">{url}</p>
          {server?.version && <p>v{server.version}</p>}
          <p>{typeof server?.peerCount === "number" ? server.peerCount : 0} peers</p>
          <p>{geo ? `${geo.lat.toFixed(2)}, ${geo.lng.toFixed(2)}` : "Location unknown"}</p>
        </div>
        {state?.connectedServerUrl === url ? (
          <span className="badge success">Connected</span>
        ) : (
          <button
            type="button"
            onClick={() => bridgeApi.session.switchNode({ url }).catch((failure) => log.app.error("switchNode failed:", failure))}
          >
            Connect
          </button>
        )}
      </div>
    </section>
  );
}
