// The events the engine pushes (shell/BRIDGE.md, "Events"), by name with the
// data each carries. Most carry the new value itself; `messages` and
// `reactions` only say what changed, `session` that everything may have.
import { onEvent } from "./bridge";
import type {
  ContactRecord,
  ContactRequest,
  DesktopNotification,
  FileState,
  GroupRecord,
  KeyWarning,
  MessagesChange,
  SessionState,
  UnreadCounts,
  UpdateNotice,
} from "./records";

export interface BridgeEvents {
  session: { running: boolean };
  "session.state": SessionState;
  typing: { peerIds: string[] };
  keyWarnings: Record<string, KeyWarning>;
  messages: MessagesChange;
  "messages.unread": UnreadCounts;
  reactions: Record<string, never>;
  contacts: ContactRecord[];
  contactRequest: ContactRequest;
  groups: GroupRecord[];
  files: FileState;
  notification: DesktopNotification;
  update: UpdateNotice;
}

export type BridgeEventName = keyof BridgeEvents;

/** Listens to one event; answers the function that stops listening. */
export type ListenToEvent = <E extends BridgeEventName>(name: E, listener: (data: BridgeEvents[E]) => void) => () => void;

export const onBridgeEvent: ListenToEvent = (name, listener) => onEvent(name, (data) => listener(data as never));
