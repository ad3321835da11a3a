// What every view of the main window reads from the session: its view state,
// the contacts, the groups and the unread counts, each kept fresh by the
// engine's events and shared through one context.
import { createContext, useContext, type ReactNode } from "react";
import { useBridgeRead } from "../../runtime/useBridgeRead";
import { useKnownNames } from "./useKnownNames";
import type { ContactRecord, GroupRecord, SessionState } from "../../runtime/records";

export interface SessionData {
  state: SessionState | null;
  contacts: ContactRecord[];
  groups: GroupRecord[];
  unread: Record<string, number>;
  /** Names cached with pinned keys, for contacts that have none of their own. */
  knownNames: Record<string, string>;
}

const NO_CONTACTS: ContactRecord[] = [];
const NO_GROUPS: GroupRecord[] = [];
const NO_UNREAD: Record<string, number> = {};

const SessionDataContext = createContext<SessionData | null>(null);

export function SessionDataProvider({ children }: { children: ReactNode }) {
  const [state] = useBridgeRead<SessionState | null>(
    { call: "session.state", events: ["session", "session.state", "typing", "keyWarnings"] },
    null,
  );
  const [contacts] = useBridgeRead<ContactRecord[]>({ call: "contacts.list", events: ["session", "contacts"] }, NO_CONTACTS);
  const [groups] = useBridgeRead<GroupRecord[]>({ call: "groups.list", events: ["session", "groups"] }, NO_GROUPS);
  const [unread] = useBridgeRead<Record<string, number>>(
    { call: "messages.unread", events: ["session", "messages.unread"] },
    NO_UNREAD,
  );
  const knownNames = useKnownNames(contacts, state?.peerKeyVersion ?? 0);
  return (
    <SessionDataContext.Provider value={{ state, contacts, groups, unread, knownNames }}>{children}</SessionDataContext.Provider>
  );
}

export function useSessionData(): SessionData {
  const data = useContext(SessionDataContext);
  if (!data) throw new Error("useSessionData outside SessionDataProvider");
  return data;
}
