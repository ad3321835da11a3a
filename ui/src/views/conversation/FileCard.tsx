// A file offered in the conversation, drawn as a card: who offers what and
// how large, then the transfer's progress, or "accept" for a pending offer
// from the peer; a finished image shows below as a preview.
import { memo, useMemo, useState, type KeyboardEvent } from "react";
import { assetAddress } from "../../runtime/bridge";
import { log } from "../../runtime/log";
import { shownText, type FileOffer, type MessageRecord, type TransferRecord } from "../../runtime/records";
import { sizeLabel, timeLabel } from "../message/labels";
import { TransferProgress } from "./TransferProgress";

export interface OfferedFile {
  fileId: string;
  fileName: string;
  fileSize: number;
}

/** The offer a file-offer message carries, or null when its body is no offer. */
export function parseOffer(body: string): OfferedFile | null {
  try {
    const value = JSON.parse(body) as Partial<OfferedFile> | null;
    if (value && typeof value.fileId === "string" && typeof value.fileName === "string" && typeof value.fileSize === "number")
      return { fileId: value.fileId, fileName: value.fileName, fileSize: value.fileSize };
  } catch {
    // Reported below.
  }
  return null;
}

const IMAGE_EXTENSIONS = [".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"];

/** Whether a file of that name is drawn as an image preview. */
export function isImageName(fileName: string): boolean {
  const dot = fileName.lastIndexOf(".");
  return dot >= 0 && IMAGE_EXTENSIONS.includes(fileName.slice(dot).toLowerCase());
}

function ImagePreview({ address }: { address: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return null;
  const open = () => window.open(address, "_blank", "noopener");
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    open();
  };
  return (
    <img
      className="file-preview"
      src={address}
      alt="Transferred file preview"
      loading="lazy"
      tabIndex={0}
      role="button"
      onClick={open}
      onKeyDown={onKey}
      onError={() => setFailed(true)}
    />
  );
}

interface Props {
  message: MessageRecord;
  own: boolean;
  senderName: string;
  transfers: readonly TransferRecord[];
  /** Received offers not yet accepted. */
  offers: readonly FileOffer[];
  onAccept: (fileId: string) => void;
}

export const FileCard = memo(function FileCard({ message, own, senderName, transfers, offers, onAccept }: Props) {
  const body = shownText(message);
  const offer = useMemo(() => {
    const parsed = parseOffer(body);
    if (!parsed) log.app.warn("failed to parse file-offer body", message.id);
    return parsed;
  }, [body, message.id]);
  if (!offer) return null;
  const transfer = transfers.find((entry) => entry.fileId === offer.fileId);
  const pending = offers.some((entry) => entry.fileId === offer.fileId);
  const preview =
    transfer?.status === "complete" && transfer.savedPath && isImageName(offer.fileName) ? assetAddress(transfer.savedPath) : null;
  return (
    <div id={`msg-${message.id}`} className="file-card">
      <div className="hint">
        {timeLabel(message.timestamp)} {own ? "you" : senderName} {own ? "sent" : "offers"} a file:
      </div>
      <div>
        <strong>{offer.fileName}</strong> <span className="hint">{sizeLabel(offer.fileSize)}</span>
      </div>
      {transfer ? (
        <TransferProgress transfer={transfer} />
      ) : (
        pending &&
        !own && (
          <button type="button" className="small" onClick={() => onAccept(offer.fileId)}>
            accept
          </button>
        )
      )}
      {preview && <ImagePreview address={preview} />}
    </div>
  );
});
