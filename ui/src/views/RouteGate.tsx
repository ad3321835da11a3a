// The route gate of "/": setup, migration or unlock until an identity is
// unlocked, then what lies behind it. Draws nothing while it asks.
import { useEffect, useState, type ReactNode } from "react";
import { bridgeApi } from "../runtime/bridgeApi";
import { useRouter } from "./router";

export function RouteGate({ children }: { children: ReactNode }) {
  const { location, navigate } = useRouter();
  const [open, setOpen] = useState(false);

  useEffect(() => {
    let current = true;
    setOpen(false);
    // A failing command leaves the gate closed; crash capture records the rejection.
    void (async () => {
      if (!(await bridgeApi.commands.has_identity())) {
        if (current) navigate("/setup", { replace: true });
        return;
      }
      if (await bridgeApi.commands.needs_migration()) {
        if (current) navigate("/unlock", { replace: true, state: { migrate: true } });
        return;
      }
      if (!(await bridgeApi.commands.is_unlocked())) {
        if (current) navigate("/unlock", { replace: true });
        return;
      }
      if (current) setOpen(true);
    })();
    return () => {
      current = false;
    };
    // Runs again on every entry to "/".
  }, [location.key]);

  return open ? <>{children}</> : null;
}
