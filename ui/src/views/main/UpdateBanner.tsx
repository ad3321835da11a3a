// The update banner over the main layout: the release the engine's update
// check offered, until the user dismisses that version. The engine checks
// and holds the notice; the page reads it once, then takes it from every
// "update" event. The engine only announces: installing is the package manager's job,
// so "Update" says how instead of installing.
import { useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { UpdateNotice } from "../../runtime/records";
import { useBridgeRead, type BridgeRead } from "../../runtime/useBridgeRead";

const NOTICE_READ: BridgeRead<UpdateNotice | null> = {
  key: "update notice",
  read: bridgeApi.update.notice,
  carriedBy: { update: (notice) => notice },
};

/** How an offered release gets installed: the engine only announces it. */
export const INSTALL_HINT = "Install it with your system's package manager, then restart Tessaryn.";

export function UpdateBanner() {
  const [notice] = useBridgeRead(NOTICE_READ, null);
  const [howShown, setHowShown] = useState<string | null>(null);
  if (!notice?.version || notice.dismissed) return null;
  const version = notice.version;
  const notes = notice.update?.version === version ? notice.update.notes : "";
  return (
    <div className="update-banner" role="status">
      <div className="update-line">
        <span>v{version} available</span>
        <button type="button" className="small" onClick={() => setHowShown(howShown === version ? null : version)}>
          Update
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Dismiss update notification"
          onClick={() => bridgeApi.update.dismiss().catch((failure) => log.app.warn("failed to dismiss the update:", failure))}
        >
          ×
        </button>
      </div>
      {howShown === version && (
        <div className="update-how">
          {notes && <p>{notes}</p>}
          <p>{INSTALL_HINT}</p>
        </div>
      )}
    </div>
  );
}
