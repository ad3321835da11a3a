// The messages of one conversation, read again whenever the engine says they,
// their reactions or the keys that open them changed.
import { useEffect } from "react";
import type { MessageRecord } from "../../runtime/records";
import { useBridgeRead } from "../../runtime/useBridgeRead";

interface MessagesEvent {
  all?: boolean;
  peerIds?: string[];
  groupIds?: string[];
}

const NO_MESSAGES: MessageRecord[] = [];

function useMessages(call: string, key: "peerId" | "groupId", id: string, keyState: unknown): MessageRecord[] {
  const [messages, refresh] = useBridgeRead<MessageRecord[]>(
    {
      call,
      args: { [key]: id },
      events: ["session", "messages", "reactions"],
      accept: (event, data) => {
        if (event !== "messages") return true;
        const changed = data as MessagesEvent;
        return !!changed.all || !!(key === "peerId" ? changed.peerIds : changed.groupIds)?.includes(id);
      },
    },
    NO_MESSAGES,
  );
  // A key that arrives opens messages that could not be read before.
  useEffect(refresh, [keyState]);
  return messages;
}

export function useConversation(peerId: string, peerKeyVersion: number): MessageRecord[] {
  return useMessages("messages.conversation", "peerId", peerId, peerKeyVersion);
}

export function useGroupConversation(groupId: string, hasKey: boolean): MessageRecord[] {
  return useMessages("messages.groupConversation", "groupId", groupId, hasKey);
}
