// The composer: a text field that grows to 150 px, a counter near the limit,
// Enter to send (Shift+Enter for a new line) and the send button.
import { forwardRef, useImperativeHandle, useRef, type ReactNode } from "react";

export const MAX_MESSAGE_LENGTH = 5000;
const COUNTER_FROM = 4500;
const MAX_HEIGHT = 150;

interface Props {
  name: string;
  text: string;
  onChange: (text: string) => void;
  onSend: () => void;
  sendButton: ReactNode;
  /** Controls before the text field (attachments). */
  before?: ReactNode;
}

export interface ComposerHandle {
  focus: () => void;
  shrink: () => void;
}

export const Composer = forwardRef<ComposerHandle, Props>(function Composer(props, ref) {
  const { name, text, onChange, onSend, sendButton, before } = props;
  const field = useRef<HTMLTextAreaElement>(null);
  const grow = () => {
    const element = field.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, MAX_HEIGHT)}px`;
  };
  useImperativeHandle(ref, () => ({
    focus: () => field.current?.focus(),
    shrink: () => {
      if (field.current) field.current.style.height = "auto";
    },
  }));
  return (
    <form
      className="composer"
      onSubmit={(event) => {
        event.preventDefault();
        onSend();
      }}
    >
      {before}
      <textarea
        ref={field}
        rows={1}
        value={text}
        maxLength={MAX_MESSAGE_LENGTH}
        placeholder={`Message ${name}...`}
        aria-label={`Message ${name}`}
        onChange={(event) => {
          onChange(event.target.value);
          grow();
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            onSend();
          }
        }}
      />
      {text.length > COUNTER_FROM && (
        <span className={`counter${text.length >= MAX_MESSAGE_LENGTH ? " danger" : ""}`}>
          {text.length}/{MAX_MESSAGE_LENGTH}
        </span>
      )}
      {sendButton}
    </form>
  );
});

/** The text to send, or null when nothing may be sent. */
export function sendableText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed && trimmed.length <= MAX_MESSAGE_LENGTH ? trimmed : null;
}
