// The state both conversation views share: the composer's text, the reply
// target, the message being edited and the row whose emoji picker is open,
// with one stable set of row actions so that unchanged rows are not drawn again.
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { shownText, type MessageRecord } from "../../runtime/records";
import type { ShownDelivery } from "../message/deliveryStatus";
import { MessageRow, type RowActions } from "../message/MessageRow";
import { sendableText, type ComposerHandle } from "./Composer";

/** What a view does with the user's choices on a row. */
export interface RowOperations {
  edit: (messageId: string, newText: string) => void;
  remove: (messageId: string) => void;
  react: (messageId: string, emoji: string) => void;
  retry?: (messageId: string) => void;
}

/** Whose a row is and under which name its sender (and a quoted sender) shows. */
export interface RowNaming {
  localPeerId: string;
  isOwn: (message: MessageRecord) => boolean;
  senderOf: (message: MessageRecord, own: boolean) => string;
}

export function useMessageRows(
  conversation: string,
  messages: readonly MessageRecord[],
  naming: RowNaming,
  operations: RowOperations,
  composer: RefObject<ComposerHandle | null>,
) {
  const [text, setText] = useState("");
  const [replyTo, setReplyTo] = useState<MessageRecord | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [pickerOn, setPickerOn] = useState<string | null>(null);

  useEffect(() => {
    setReplyTo(null);
    setEditing(null);
    setPickerOn(null);
  }, [conversation]);

  const current = useRef(operations);
  current.current = operations;
  const hasRetry = !!operations.retry;
  const actions = useMemo<RowActions>(
    () => ({
      onReply: (message) => {
        setReplyTo(message);
        composer.current?.focus();
      },
      onEditStart: (message) => setEditing({ id: message.id, text: shownText(message) }),
      onEditSave: (messageId, newText) => {
        current.current.edit(messageId, newText);
        setEditing(null);
      },
      onEditCancel: () => setEditing(null),
      onDelete: (messageId) => current.current.remove(messageId),
      onTogglePicker: (messageId) => setPickerOn((open) => (open === messageId ? null : messageId)),
      onReact: (messageId, emoji) => {
        current.current.react(messageId, emoji);
        setPickerOn(null);
      },
      onRetry: hasRetry ? (messageId) => current.current.retry?.(messageId) : undefined,
    }),
    [hasRetry],
  );

  const byId = useMemo(() => new Map(messages.map((message) => [message.id, message])), [messages]);
  const { localPeerId, isOwn, senderOf } = naming;
  const renderRow = (message: MessageRecord) => {
    const own = isOwn(message);
    const quoted = message.replyTo ? byId.get(message.replyTo) : undefined;
    return (
      <MessageRow
        message={message}
        text={shownText(message)}
        own={own}
        senderName={senderOf(message, own)}
        localPeerId={localPeerId}
        delivery={own && message.deliveryState ? (message.deliveryState as ShownDelivery) : null}
        quote={quoted ? { sender: senderOf(quoted, quoted.senderPeerId === localPeerId), text: shownText(quoted) } : null}
          editing={editing?.id === message.id}
        editText={editing?.id === message.id ? editing.text : ""}
        pickerOpen={pickerOn === message.id}
        actions={actions}
      />
    );
  };

  /** Hands the composer's text to `deliver` and empties the composer; false when there was nothing to send. */
  const send = (deliver: (body: string, replyTo: string | null) => void): boolean => {
    const body = sendableText(text);
    if (!body) return false;
    deliver(body, replyTo?.id ?? null);
    setText("");
    setReplyTo(null);
    composer.current?.shrink();
    return true;
  };

  return { text, setText, replyTo, setReplyTo, renderRow, send };
}
