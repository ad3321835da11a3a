// The bar above the composer naming the message being answered.
const PREVIEW_LENGTH = 60;

export function ReplyBar({ sender, text, onCancel }: { sender: string; text: string; onCancel: () => void }) {
  return (
    <div className="reply-bar">
      <span>
        Replying to <strong>{sender}</strong>: {text.length > PREVIEW_LENGTH ? `${text.slice(0, PREVIEW_LENGTH)}...` : text}
      </span>
      <button type="button" className="icon-button" aria-label="Cancel reply" onClick={onCancel}>
        ×
      </button>
    </div>
  );
}
