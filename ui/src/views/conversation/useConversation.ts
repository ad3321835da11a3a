// The messages of one conversation, read again whenever the engine says they,
// their reactions or the keys that open them changed (the events only name
// the conversations, never the messages).
import { useEffect } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import type { MessageRecord, MessagesChange } from "../../runtime/records";
import { useBridgeRead, type BridgeRead } from "../../runtime/useBridgeRead";

const NO_MESSAGES: MessageRecord[] = [];

function useMessages(read: BridgeRead<MessageRecord[]>, keyState: unknown): MessageRecord[] {
  const [messages, refresh] = useBridgeRead(read, NO_MESSAGES);
  // A key that arrives opens messages that could not be read before.
  useEffect(refresh, [keyState]);
  return messages;
}

function conversationRead(
  key: string,
  read: () => Promise<MessageRecord[]>,
  touches: (change: MessagesChange) => boolean,
): BridgeRead<MessageRecord[]> {
  return { key, read, staleOn: { session: true, reactions: true, messages: (change) => change.all || touches(change) } };
}

export function useConversation(peerId: string, peerKeyVersion: number): MessageRecord[] {
  const read = conversationRead(
    `the conversation with ${peerId}`,
    () => bridgeApi.messages.conversation({ peerId }),
    (change) => change.peerIds.includes(peerId),
  );
  return useMessages(read, peerKeyVersion);
}

export function useGroupConversation(groupId: string, hasKey: boolean): MessageRecord[] {
  const read = conversationRead(
    `the conversation of group ${groupId}`,
    () => bridgeApi.messages.groupConversation({ groupId }),
    (change) => change.groupIds.includes(groupId),
  );
  return useMessages(read, hasKey);
}
