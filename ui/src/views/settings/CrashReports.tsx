// The crash-reporting section: the opt-in flag and the reports kept locally.
import { useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { CrashReport } from "../../runtime/records";

export function CrashReports() {
  const [enabled, setEnabled] = useState(false);
  const [reports, setReports] = useState<CrashReport[]>([]);
  const [shown, setShown] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const load = () => {
    bridgeApi.commands.db_get_crash_reporting_enabled()
      .then(setEnabled)
      .catch((failure) => log.db.warn("failed to load crash reporting flag:", failure));
    bridgeApi.commands.db_get_crash_reports()
      .then(setReports)
      .catch((failure) => log.db.warn("failed to load crash reports:", failure));
  };
  useEffect(load, []);

  const flip = () =>
    bridgeApi.commands.db_set_crash_reporting_enabled({ enabled: !enabled })
      .then(() => setEnabled(!enabled))
      .catch((failure) => log.db.error("failed to set crash reporting flag:", failure));

  const clear = () =>
    bridgeApi.commands.db_clear_crash_reports()
      .then(() => {
        setReports([]);
        setConfirming(false);
      })
      .catch((failure) => log.db.error("failed to clear crash reports:", failure));

  return (
    <section className="card">
      <h3>Crash Reporting</h3>
      <p className="hint">Crash reports are stored locally. No data is sent unless you explicitly opt in.</p>
      <label className="check">
        <input type="checkbox" checked={enabled} onChange={() => void flip()} />
        Send anonymous crash reports
      </label>
      <div className="actions">
        <button type="button" className="button-secondary" onClick={() => setShown((open) => !open)}>
          {shown ? "Hide" : "View"} crash reports ({reports.length})
        </button>
        {reports.length > 0 &&
          (confirming ? (
            <>
              <button type="button" className="danger" onClick={() => void clear()}>
                Confirm
              </button>
              <button type="button" className="button-secondary" onClick={() => setConfirming(false)}>
                Cancel
              </button>
            </>
          ) : (
            <button type="button" className="button-secondary" onClick={() => setConfirming(true)}>
              Clear reports
            </button>
          ))}
      </div>
      {shown && (
        <div className="crash-list">
          {reports.length === 0 ? (
            <p className="hint">No crash reports recorded.</p>
          ) : (
            reports.map((report) => (
              <div key={report.id} className="crash-report">
                <p className="hint">
                  {new Date(report.timestamp * 1000).toLocaleString()} · {report.source} · v{report.appVersion} · {report.os}
                </p>
                <p className="error-text">
                  <strong>{report.error}</strong>
                </p>
                {report.stack && <pre>{report.stack}</pre>}
              </div>
            ))
          )}
        </div>
      )}
    </section>
  );
}
