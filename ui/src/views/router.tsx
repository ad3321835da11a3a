// The page's three locations and in-page navigation. A navigation carries an
// optional state (the unlock page's migrate flag) in the history entry.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

export interface Location {
  path: string;
  state: { migrate?: boolean } | null;
  /** Counts navigations, so that a route entered again runs again. */
  key: number;
}

type Navigate = (path: string, options?: { replace?: boolean; state?: Location["state"] }) => void;

const RouterContext = createContext<{ location: Location; navigate: Navigate } | null>(null);

function readLocation(key: number): Location {
  const state = window.history.state as Location["state"];
  return { path: window.location.pathname, state: state ?? null, key };
}

export function Router({ children }: { children: ReactNode }) {
  const [location, setLocation] = useState<Location>(() => readLocation(0));

  useEffect(() => {
    const onPop = () => setLocation((previous) => readLocation(previous.key + 1));
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, []);

  const navigate: Navigate = (path, options = {}) => {
    const state = options.state ?? null;
    if (options.replace) window.history.replaceState(state, "", path);
    else window.history.pushState(state, "", path);
    setLocation((previous) => ({ path, state, key: previous.key + 1 }));
  };

  return <RouterContext.Provider value={{ location, navigate }}>{children}</RouterContext.Provider>;
}

export function useRouter() {
  const router = useContext(RouterContext);
  if (!router) throw new Error("useRouter outside Router");
  return router;
}
