// The notifications section: desktop notifications and the message sound,
// each a preference the engine reads before it notifies or plays ("true" or
// "false"; on unless it holds "false").
import { useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";

const SWITCHES = [
  { key: "tessaryn:notifications", label: "Desktop notifications" },
  { key: "tessaryn:sounds", label: "Notification sounds" },
] as const;

type Key = (typeof SWITCHES)[number]["key"];

export function NotificationSettings() {
  const [enabled, setEnabled] = useState<Record<Key, boolean>>({
    "tessaryn:notifications": true,
    "tessaryn:sounds": true,
  });

  useEffect(() => {
    for (const { key } of SWITCHES)
      bridgeApi.preferences.get({ key })
        .then((stored) => setEnabled((now) => ({ ...now, [key]: stored !== "false" })))
        .catch((failure) => log.app.warn(`failed to read ${key}:`, failure));
  }, []);

  // Shown at once; put back if the engine could not store it.
  const flip = (key: Key) => {
    const next = !enabled[key];
    setEnabled((now) => ({ ...now, [key]: next }));
    bridgeApi.preferences.set({ key, value: String(next) }).catch((failure) => {
      log.app.warn(`failed to store ${key}:`, failure);
      setEnabled((now) => ({ ...now, [key]: !next }));
    });
  };

  return (
    <section className="card">
      <h3>Notifications</h3>
      {SWITCHES.map(({ key, label }) => (
        <label key={key} className="check">
          <input type="checkbox" checked={enabled[key]} onChange={() => flip(key)} />
          {label}
        </label>
      ))}
    </section>
  );
}
