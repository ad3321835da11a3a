// The progress bar of a transfer: its fill, its colour by state (red for an
// error, amber while interrupted, green otherwise) and its label; and the line
// of a transfer that no offer card shows.
import type { TransferRecord } from "../../runtime/records";
import { sizeLabel } from "../message/labels";

export function progressLabel(transfer: Pick<TransferRecord, "status" | "progress">): string {
  const percent = Math.round(transfer.progress * 100);
  switch (transfer.status) {
    case "complete":
      return "done";
    case "error":
      return "error";
    case "interrupted":
      return `paused ${percent}%`;
    default:
      return `${percent}%`;
  }
}

export function TransferProgress({ transfer }: { transfer: TransferRecord }) {
  const percent = Math.round(transfer.progress * 100);
  const tone = transfer.status === "error" ? "danger" : transfer.status === "interrupted" ? "warning" : "success";
  const label = progressLabel(transfer);
  return (
    <div className="transfer-progress">
      <div className="progress-track" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100} aria-label={`${transfer.fileName}: ${label}`}>
        <div className={`progress-fill tone-bg-${tone}`} style={{ width: `${percent}%` }} />
      </div>
      <span className="hint">{label}</span>
    </div>
  );
}

export function TransferLine({ transfer }: { transfer: TransferRecord }) {
  return (
    <div className="file-card">
      <div>
        {transfer.direction === "send" ? "sending" : "receiving"} <strong>{transfer.fileName}</strong>{" "}
        <span className="hint">{sizeLabel(transfer.fileSize)}</span>
      </div>
      <TransferProgress transfer={transfer} />
    </div>
  );
}
