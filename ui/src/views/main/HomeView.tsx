// The home view: the network globe, loaded on first use and drawn once the
// network map and the identity are known, and in front of it the card with
// the version and the node count.
import { lazy, Suspense } from "react";
import { APP_VERSION } from "../../version";
import { OpenSidebarButton, useLayout } from "./Layout";
import { useSessionData } from "./SessionData";

const GlobeView = lazy(() => import("../globe/GlobeView"));

export function HomeView() {
  const { state } = useSessionData();
  const { sidebarOpen, selectPeer, selectNode } = useLayout();
  const servers = state?.topology?.servers?.length ?? 0;
  return (
    <section className="home-view">
      {state?.topology && state.identity && (
        <Suspense fallback={null}>
          <GlobeView
            topology={state.topology}
            localPeerId={state.identity.public_key}
            onSelectPeer={selectPeer}
            onSelectNode={selectNode}
          />
        </Suspense>
      )}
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
