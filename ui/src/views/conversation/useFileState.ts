// The offers and transfers in flight: read once with the session's state,
// then taken from every `files` event (they change with each chunk, which the
// state event does not follow).
import { useEffect, useState } from "react";
import { onEvent } from "../../runtime/bridge";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { FileState } from "../../runtime/records";

const NOTHING: FileState = { fileOffers: [], dirOffers: [], fileTransfers: [] };

function pick(value: Partial<FileState> | null): FileState {
  return {
    fileOffers: value?.fileOffers ?? [],
    dirOffers: value?.dirOffers ?? [],
    fileTransfers: value?.fileTransfers ?? [],
  };
}

export function useFileState(): FileState {
  const [files, setFiles] = useState<FileState>(NOTHING);
  useEffect(() => {
    let current = true;
    const read = () =>
      bridgeApi.session.state()
        .then((state) => current && setFiles(pick(state)))
        .catch((failure) => log.file.warn("session.state failed:", failure));
    void read();
    const stopFiles = onEvent("files", (data) => setFiles(pick(data as Partial<FileState>)));
    const stopSession = onEvent("session", () => void read());
    return () => {
      current = false;
      stopFiles();
      stopSession();
    };
  }, []);
  return files;
}
