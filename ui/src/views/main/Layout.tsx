// The operations other views call on the main layout, shared by context.
import { createContext, useContext } from "react";

export interface LayoutControls {
  sidebarOpen: boolean;
  narrow: boolean;
  settingsOpen: boolean;
  selectedPeer: string | null;
  selectedNode: string | null;
  selectPeer: (peer: string | null) => void;
  selectNode: (url: string | null) => void;
  toggleSettings: () => void;
  closeView: () => void;
  toggleSidebar: () => void;
}

export const LayoutContext = createContext<LayoutControls | null>(null);

export function useLayout(): LayoutControls {
  const layout = useContext(LayoutContext);
  if (!layout) throw new Error("useLayout outside the main layout");
  return layout;
}

/** The "Open sidebar" button every main view shows at its top left while the sidebar is closed. */
export function OpenSidebarButton() {
  const { sidebarOpen, toggleSidebar } = useLayout();
  if (sidebarOpen) return null;
  return (
    <button type="button" className="icon-button" aria-label="Open sidebar" title="Open sidebar" onClick={toggleSidebar}>
      ☰
    </button>
  );
}
