// What the main window reads from the session, and the events that keep each
// value fresh: the view state, contacts, groups and unread counts arrive with
// their own events; a session that starts or ends makes every one stale.
import { bridgeApi } from "../../runtime/bridgeApi";
import type { ContactRecord, GroupRecord, SessionState, UnreadCounts } from "../../runtime/records";
import type { BridgeRead } from "../../runtime/useBridgeRead";

export const STATE_READ: BridgeRead<SessionState | null> = {
  key: "session state",
  read: bridgeApi.session.state,
  carriedBy: { "session.state": (state) => state },
  staleOn: { session: true },
};

export const CONTACTS_READ: BridgeRead<ContactRecord[]> = {
  key: "contacts",
  read: bridgeApi.contacts.list,
  carriedBy: { contacts: (contacts) => contacts },
  staleOn: { session: true },
};

export const GROUPS_READ: BridgeRead<GroupRecord[]> = {
  key: "groups",
  read: bridgeApi.groups.list,
  carriedBy: { groups: (groups) => groups },
  staleOn: { session: true },
};

export const UNREAD_READ: BridgeRead<UnreadCounts> = {
  key: "unread counts",
  read: bridgeApi.messages.unread,
  carriedBy: { "messages.unread": (counts) => counts },
  staleOn: { session: true },
};
