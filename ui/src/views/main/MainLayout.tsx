// The main window once an identity is unlocked: the collapsible sidebar, the
// one view that fills the main area, chosen by the layout's selection, and
// the update banner over them.
import { useEffect, useReducer } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import { DirectView } from "../conversation/DirectView";
import { GroupView } from "../conversation/GroupView";
import { SettingsScreen } from "../settings/SettingsScreen";
import { ErrorBoundary } from "./ErrorBoundary";
import { HomeView } from "./HomeView";
import { LayoutContext, useLayout, type LayoutControls } from "./Layout";
import { initialLayout, layoutReducer, mainArea, SIDEBAR_PREFERENCE, sidebarFromPreference } from "./layoutState";
import { NodeInfo } from "./NodeInfo";
import { SessionDataProvider, useSessionData } from "./SessionData";
import { Sidebar } from "./Sidebar";
import { UpdateBanner } from "./UpdateBanner";
import "./layout.css";

function MainArea() {
  const { groups } = useSessionData();
  const area = mainArea(useLayout(), (id) => groups.some((group) => group.id === id));
  switch (area.kind) {
    case "settings":
      return <SettingsScreen />;
    case "node":
      return <NodeInfo url={area.url} />;
    case "group":
      return <GroupView group={groups.find((group) => group.id === area.groupId)!} />;
    case "direct":
      return <DirectView peerId={area.peerId} />;
    case "home":
      return <HomeView />;
  }
}

function Layout() {
  const [state, dispatch] = useReducer(layoutReducer, window.innerWidth, (width) => initialLayout(width));

  useEffect(() => {
    bridgeApi.preferences.get({ key: SIDEBAR_PREFERENCE })
      .then((stored) => dispatch({ type: "setSidebar", open: sidebarFromPreference(stored) }))
      .catch(() => {
        // Unreadable storage keeps the sidebar open.
      });
    const onResize = () => dispatch({ type: "resize", width: window.innerWidth });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const controls: LayoutControls = {
    ...state,
    selectPeer: (peer) => dispatch({ type: "selectPeer", peer }),
    selectNode: (url) => dispatch({ type: "selectNode", url }),
    toggleSettings: () => dispatch({ type: "toggleSettings" }),
    closeView: () => dispatch({ type: "close" }),
    toggleSidebar: () => {
      const open = !state.sidebarOpen;
      dispatch({ type: "setSidebar", open });
      bridgeApi.preferences.set({ key: SIDEBAR_PREFERENCE, value: String(open) }).catch((failure) =>
        log.app.warn("failed to store the sidebar state:", failure),
      );
    },
  };

  const sidebarClass = `sidebar${state.sidebarOpen ? " open" : ""}${state.narrow ? " narrow" : ""}`;
  return (
    <LayoutContext.Provider value={controls}>
      <div className="layout">
        <aside className={sidebarClass} aria-hidden={!state.sidebarOpen}>
          {state.sidebarOpen && <Sidebar />}
        </aside>
        <main className="main-area">
          <MainArea />
        </main>
        <UpdateBanner />
      </div>
    </LayoutContext.Provider>
  );
}

export function MainLayout() {
  return (
    <ErrorBoundary>
      <SessionDataProvider>
        <Layout />
      </SessionDataProvider>
    </ErrorBoundary>
  );
}
