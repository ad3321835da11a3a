// The files chosen but not yet offered: one chip per file with its remove
// button, and the button that offers them all.
import type { StagedFile } from "./FilePicker";

interface Props {
  files: readonly StagedFile[];
  onRemove: (path: string) => void;
  onSend: () => void;
}

export function StagedFiles({ files, onRemove, onSend }: Props) {
  if (files.length === 0) return null;
  return (
    <div className="staged-files">
      {files.map((file) => (
        <span key={file.path} className="chip">
          <span className="staged-name">{file.name}</span>
          <button type="button" className="icon-button" aria-label={`Remove ${file.name}`} onClick={() => onRemove(file.path)}>
            ×
          </button>
        </span>
      ))}
      <button type="button" className="small" onClick={onSend}>
        send {files.length} {files.length === 1 ? "file" : "files"}
      </button>
    </div>
  );
}
