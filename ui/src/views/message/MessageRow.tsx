// One message as a row: reply quote, header with actions, body or edit form,
// delivery status, emoji picker and reaction chips. It sends nothing itself;
// every choice goes to the view that holds it.
import { memo, useState } from "react";
import type { MessageRecord } from "../../runtime/records";
import { Avatar } from "../Avatar";
import { DELIVERY, REACTION_SET, type ShownDelivery } from "./deliveryStatus";
import { timeLabel } from "./labels";
import { MessageText } from "./MessageText";

export interface RowActions {
  onReply: (message: MessageRecord) => void;
  onEditStart: (message: MessageRecord) => void;
  onEditSave: (messageId: string, text: string) => void;
  onEditCancel: () => void;
  onDelete: (messageId: string) => void;
  onTogglePicker: (messageId: string) => void;
  onReact: (messageId: string, emoji: string) => void;
  onRetry?: (messageId: string) => void;
}

export interface MessageRowProps {
  message: MessageRecord;
  text: string;
  own: boolean;
  senderName: string;
  localPeerId: string;
  delivery: ShownDelivery | null;
  quote: { sender: string; text: string } | null;
  editing: boolean;
  editText: string;
  pickerOpen: boolean;
  actions: RowActions;
}

const QUOTE_LENGTH = 80;

function EditForm({ initial, actions, id }: { initial: string; actions: RowActions; id: string }) {
  const [text, setText] = useState(initial);
  return (
    <form
      className="edit-form"
      onSubmit={(event) => {
        event.preventDefault();
        const trimmed = text.trim();
        if (trimmed) actions.onEditSave(id, trimmed);
        else actions.onEditCancel();
      }}
    >
      <input autoFocus aria-label="Edit message" value={text} maxLength={5000} onChange={(e) => setText(e.target.value)} />
      <button type="submit" className="small">
        save
      </button>
      <button type="button" className="small button-secondary" onClick={actions.onEditCancel}>
        cancel
      </button>
    </form>
  );
}

export const MessageRow = memo(function MessageRow(props: MessageRowProps) {
  const { message, text, own, senderName, localPeerId, delivery, quote, editing, editText, pickerOpen, actions } = props;
  const reactions = Object.entries(message.reactions ?? {}).filter(([, peers]) => peers.length > 0);
  const editedAt = message.editedAt ? `Edited ${timeLabel(message.editedAt)}` : "Edited";
  return (
    <div id={`msg-${message.id}`} className={`msg-row${delivery === "queued" ? " queued" : ""}`}>
      {quote && (
        <div className="reply-quote">
          {quote.sender}: {quote.text.length > QUOTE_LENGTH ? `${quote.text.slice(0, QUOTE_LENGTH)}...` : quote.text}
        </div>
      )}
      <div className="msg-header">
        <Avatar peerId={message.senderPeerId} size={20} />
        <span className={own ? "sender own" : "sender"}>{senderName}</span>
        <span className="hint">{timeLabel(message.timestamp)}</span>
        <span className="msg-actions">
          <button type="button" className="icon-button" aria-label="React to message" onClick={() => actions.onTogglePicker(message.id)}>
            ☺
          </button>
          <button type="button" className="icon-button" aria-label="Reply to message" onClick={() => actions.onReply(message)}>
            ↩
          </button>
          {own && message.messageType !== "file-offer" && (
            <button type="button" className="icon-button" aria-label="Edit message" onClick={() => actions.onEditStart(message)}>
              ✎
            </button>
          )}
          {own && (
            <button type="button" className="icon-button" aria-label="Delete message" onClick={() => actions.onDelete(message.id)}>
              🗑
            </button>
          )}
        </span>
      </div>
      {editing ? (
        <EditForm initial={editText} actions={actions} id={message.id} />
      ) : (
        <div className="msg-body">
          <MessageText text={text} />
          {message.edited && (
            <span className="hint edited" title={editedAt}>
              (edited)
            </span>
          )}
        </div>
      )}
      {delivery && (
        <div className={`delivery tone-${DELIVERY[delivery].tone}`} title={DELIVERY[delivery].hint}>
          <span aria-label={DELIVERY[delivery].hint}>{DELIVERY[delivery].symbol}</span>
          {delivery === "failed" && actions.onRetry && (
            <button type="button" className="small" aria-label="Retry sending message" onClick={() => actions.onRetry?.(message.id)}>
              retry
            </button>
          )}
        </div>
      )}
      {pickerOpen && (
        <div className="emoji-picker">
          {REACTION_SET.map((emoji) => (
            <button type="button" key={emoji} className="icon-button" aria-label={`React with ${emoji}`} onClick={() => actions.onReact(message.id, emoji)}>
              {emoji}
            </button>
          ))}
        </div>
      )}
      {reactions.length > 0 && (
        <div className="reactions">
          {reactions.map(([emoji, peers]) => (
            <button
              type="button"
              key={emoji}
              className={`chip${peers.includes(localPeerId) ? " mine" : ""}`}
              aria-label={`${emoji} reaction (${peers.length})`}
              onClick={() => actions.onReact(message.id, emoji)}
            >
              {emoji} {peers.length}
            </button>
          ))}
        </div>
      )}
    </div>
  );
});
