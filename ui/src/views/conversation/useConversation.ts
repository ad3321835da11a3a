// The messages of one direct conversation, read again whenever the engine
// says they, their reactions or the peer's keys changed.
import { useEffect } from "react";
import type { MessageRecord } from "../../runtime/records";
import { useBridgeRead } from "../../runtime/useBridgeRead";

interface MessagesEvent {
  all?: boolean;
  peerIds?: string[];
}

const NO_MESSAGES: MessageRecord[] = [];

export function useConversation(peerId: string, peerKeyVersion: number): MessageRecord[] {
  const [messages, refresh] = useBridgeRead<MessageRecord[]>(
    {
      call: "messages.conversation",
      args: { peerId },
      events: ["session", "messages", "reactions"],
      accept: (event, data) => {
        if (event !== "messages") return true;
        const changed = data as MessagesEvent;
        return !!changed.all || !!changed.peerIds?.includes(peerId);
      },
    },
    NO_MESSAGES,
  );
  // A key that arrives opens messages that could not be read before.
  useEffect(refresh, [peerKeyVersion]);
  return messages;
}
