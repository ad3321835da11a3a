// The main layout's state and its selection rules: which view fills the main
// area, and when the sidebar closes itself (narrow windows show one of the two).

export const NARROW_WIDTH = 640;
export const SIDEBAR_PREFERENCE = "tessaryn:sidebar";

export interface LayoutState {
  selectedPeer: string | null;
  selectedNode: string | null;
  settingsOpen: boolean;
  sidebarOpen: boolean;
  narrow: boolean;
}

export type LayoutAction =
  | { type: "selectPeer"; peer: string | null }
  | { type: "selectNode"; url: string | null }
  | { type: "toggleSettings" }
  | { type: "close" }
  | { type: "toggleSidebar" }
  | { type: "setSidebar"; open: boolean }
  | { type: "resize"; width: number };

/** The sidebar opens unless the stored value is exactly "false". */
export function sidebarFromPreference(stored: string | null | undefined): boolean {
  return stored !== "false";
}

export function initialLayout(width: number, sidebarOpen = true): LayoutState {
  return { selectedPeer: null, selectedNode: null, settingsOpen: false, sidebarOpen, narrow: width < NARROW_WIDTH };
}

export function layoutReducer(state: LayoutState, action: LayoutAction): LayoutState {
  const closeInNarrow = state.narrow ? { sidebarOpen: false } : {};
  switch (action.type) {
    case "selectPeer":
      return {
        ...state,
        selectedPeer: action.peer,
        selectedNode: action.peer ? null : state.selectedNode,
        settingsOpen: false,
        ...closeInNarrow,
      };
    case "selectNode":
      return {
        ...state,
        selectedNode: action.url,
        selectedPeer: action.url ? null : state.selectedPeer,
        settingsOpen: false,
        ...closeInNarrow,
      };
    case "toggleSettings":
      return state.settingsOpen
        ? { ...state, settingsOpen: false }
        : { ...state, settingsOpen: true, selectedPeer: null, selectedNode: null, ...closeInNarrow };
    case "close":
      return { ...state, selectedPeer: null, selectedNode: null, settingsOpen: false };
    case "toggleSidebar":
      return { ...state, sidebarOpen: !state.sidebarOpen };
    case "setSidebar":
      return { ...state, sidebarOpen: action.open };
    case "resize":
      return { ...state, narrow: action.width < NARROW_WIDTH };
  }
}

export type MainArea =
  | { kind: "settings" }
  | { kind: "node"; url: string }
  | { kind: "group"; groupId: string }
  | { kind: "direct"; peerId: string }
  | { kind: "home" };

export function mainArea(state: LayoutState, isGroup: (id: string) => boolean): MainArea {
  if (state.settingsOpen) return { kind: "settings" };
  if (state.selectedNode) return { kind: "node", url: state.selectedNode };
  if (state.selectedPeer && isGroup(state.selectedPeer)) return { kind: "group", groupId: state.selectedPeer };
  if (state.selectedPeer) return { kind: "direct", peerId: state.selectedPeer };
  return { kind: "home" };
}
