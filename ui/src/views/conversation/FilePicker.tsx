// Choosing files to send: the window's native picker, or without a window the
// engine's folders in the page (a folder field, its entries — folders open,
// files are ticked — and "attach"). Paths stay on the engine's machine;
// nothing is copied to send it.
import { useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { FileEntry } from "../../runtime/records";
import { sizeLabel } from "../message/labels";
import { Modal } from "../Modal";

export interface StagedFile {
  path: string;
  name: string;
}

/**
 * The window's own file picker: the chosen files (none when cancelled), or null
 * when there is no window and files are picked in the page.
 */
export async function pickInWindow(): Promise<StagedFile[] | null> {
  const paths = await bridgeApi.dialog.open({ multiple: true });
  return paths && paths.map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1) }));
}

/** The folder above `path` ("/" stays "/"). */
export function parentFolder(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

export function FilePicker({ onPick, onClose }: { onPick: (files: StagedFile[]) => void; onClose: () => void }) {
  const [folder, setFolder] = useState("");
  const [typed, setTyped] = useState("");
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const [error, setError] = useState("");
  const [ticked, setTicked] = useState<StagedFile[]>([]);

  const open = (path: string) => {
    setTyped(path);
    bridgeApi.commands.list_directory({ path })
      .then((listed) => {
        setFolder(path);
        setEntries(listed);
        setError("");
      })
      .catch((failure) => setError(String(failure)));
  };

  useEffect(() => {
    bridgeApi.commands.get_downloads_dir()
      .then(open)
      .catch((failure) => log.file.warn("failed to stage files", failure));
  }, []);

  const toggle = (entry: FileEntry) =>
    setTicked((now) =>
      now.some((file) => file.path === entry.path)
        ? now.filter((file) => file.path !== entry.path)
        : [...now, { path: entry.path, name: entry.name }],
    );

  return (
    <Modal title="Choose files" closeLabel="Close file chooser" onClose={onClose}>
      <form
        className="picker-folder"
        onSubmit={(event) => {
          event.preventDefault();
          open(typed.trim());
        }}
      >
        <button type="button" className="small button-secondary" aria-label="Parent folder" disabled={!folder} onClick={() => open(parentFolder(folder))}>
          ..
        </button>
        <input aria-label="Folder" value={typed} onChange={(event) => setTyped(event.target.value)} />
        <button type="submit" className="small">
          open
        </button>
      </form>
      {error && <p className="error">{error}</p>}
      <ul className="picker-entries">
        {entries.map((entry) => (
          <li key={entry.path}>
            {entry.is_dir ? (
              <button type="button" className="link-button" onClick={() => open(entry.path)}>
                {entry.name}/
              </button>
            ) : (
              <label>
                <input type="checkbox" checked={ticked.some((file) => file.path === entry.path)} onChange={() => toggle(entry)} />
                {entry.name} <span className="hint">{sizeLabel(entry.size)}</span>
              </label>
            )}
          </li>
        ))}
      </ul>
      <div className="actions">
        <button
          type="button"
          disabled={ticked.length === 0}
          onClick={() => {
            onPick(ticked);
            onClose();
          }}
        >
          attach
        </button>
        <button type="button" className="button-secondary" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
