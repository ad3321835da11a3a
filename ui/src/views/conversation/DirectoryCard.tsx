// A folder the peer shares: its name and files, each with a "download"
// button that asks the peer to offer that file.
import type { DirOffer } from "../../runtime/records";
import { sizeLabel } from "../message/labels";

export function DirectoryCard({ offer, peerName, onDownload }: { offer: DirOffer; peerName: string; onDownload: (fileName: string) => void }) {
  return (
    <div className="file-card">
      <div>
        {peerName} shares directory: <strong>{offer.dirName}/</strong>
      </div>
      <ul className="dir-files">
        {offer.files.map((file) => (
          <li key={file.name}>
            <span className="row-name">{file.name}</span>
            <span className="hint">{sizeLabel(file.size)}</span>
            <button type="button" className="small" aria-label={`download ${file.name}`} onClick={() => onDownload(file.name)}>
              download
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
