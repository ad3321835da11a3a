// The home view: the card with the version and the node count. The network
// globe is drawn behind it once it exists; until then the area stays empty.
import { APP_VERSION } from "../../version";
import { OpenSidebarButton, useLayout } from "./Layout";
import { useSessionData } from "./SessionData";

export function HomeView() {
  const { state } = useSessionData();
  const { sidebarOpen } = useLayout();
  const servers = state?.topology?.servers?.length ?? 0;
  return (
    <section className="home-view">
      <div className="view-top">
        <OpenSidebarButton />
      </div>
      {state?.topology && (
        <div className="home-card">
          <p>tessaryn v{APP_VERSION}</p>
          <p className="hint">
            {servers} {servers === 1 ? "node" : "nodes"}
          </p>
          <p className="hint">
            {sidebarOpen ? "Select a peer or group to start chatting." : "Open the sidebar to select a peer or group."}
          </p>
        </div>
      )}
    </section>
  );
}
