// What every view of the main window reads from the session: its view state,
// the contacts, the groups and the unread counts, each kept fresh by the
// engine's events and shared through one context.
import { createContext, useContext, type ReactNode } from "react";
import type { ContactRecord, GroupRecord, SessionState, UnreadCounts } from "../../runtime/records";
import { useBridgeRead } from "../../runtime/useBridgeRead";
import { CONTACTS_READ, GROUPS_READ, STATE_READ, UNREAD_READ } from "./sessionReads";
import { useKnownNames } from "./useKnownNames";

export interface SessionData {
  state: SessionState | null;
  contacts: ContactRecord[];
  groups: GroupRecord[];
  unread: UnreadCounts;
  /** Names cached with pinned keys, for contacts that have none of their own. */
  knownNames: Record<string, string>;
}

const NO_CONTACTS: ContactRecord[] = [];
const NO_GROUPS: GroupRecord[] = [];
const NO_UNREAD: UnreadCounts = {};

const SessionDataContext = createContext<SessionData | null>(null);

export function SessionDataProvider({ children }: { children: ReactNode }) {
  const [state] = useBridgeRead(STATE_READ, null);
  const [contacts] = useBridgeRead(CONTACTS_READ, NO_CONTACTS);
  const [groups] = useBridgeRead(GROUPS_READ, NO_GROUPS);
  const [unread] = useBridgeRead(UNREAD_READ, NO_UNREAD);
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
