// How a peer other than the local user is named: the contact's name, else the
// name cached with its key, else the newest name its messages carry, else
// "Unknown (" and the key's last six characters.
import type { ContactRecord, MessageRecord } from "../../runtime/records";

export const PEER_ID_PATTERN = /^[0-9a-fA-F]{64}$/;

/** A Peer ID typed or pasted by the user: 64 hexadecimal characters once trimmed. */
export function isPeerId(input: string): boolean {
  return PEER_ID_PATTERN.test(input.trim());
}

export function unknownName(peerId: string): string {
  return `Unknown (${peerId.slice(-6)})`;
}

/** The sender name of the newest message from `peerId` among `messages`, if any. */
export function nameFromMessages(peerId: string, messages: readonly MessageRecord[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i];
    if (message.senderPeerId === peerId && message.senderName) return message.senderName;
  }
  return null;
}

export interface NameSources {
  contacts: readonly ContactRecord[];
  knownNames: Readonly<Record<string, string>>;
}

export function peerName(peerId: string, sources: NameSources, messages: readonly MessageRecord[] = []): string {
  const contact = sources.contacts.find((entry) => entry.peerId === peerId);
  return contact?.displayName || sources.knownNames[peerId] || nameFromMessages(peerId, messages) || unknownName(peerId);
}
