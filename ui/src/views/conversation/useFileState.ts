// The offers and transfers in flight: read with the session's state when a
// session starts, then taken from every `files` event (they change with each
// chunk, which the state event does not follow).
import { bridgeApi } from "../../runtime/bridgeApi";
import type { FileState } from "../../runtime/records";
import { useBridgeRead, type BridgeRead } from "../../runtime/useBridgeRead";

const NOTHING: FileState = { fileOffers: [], dirOffers: [], fileTransfers: [] };

const FILES_READ: BridgeRead<FileState> = {
  key: "files in flight",
  read: bridgeApi.session.state,
  carriedBy: { files: (files) => files },
  staleOn: { session: true },
};

export function useFileState(): FileState {
  return useBridgeRead(FILES_READ, NOTHING)[0];
}
