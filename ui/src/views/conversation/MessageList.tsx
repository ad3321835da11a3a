// The scrolling message list of a conversation: day separators, rows, the
// stick-to-bottom rules, the "Scroll to bottom" button, virtual drawing of
// long lists and the outline of a message the search took the user to.
import { forwardRef, Fragment, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { MessageRecord } from "../../runtime/records";
import { dayLabel, sameDay } from "../message/labels";
import { rowWindow, VIRTUAL_THRESHOLD, type RowWindow } from "./virtualWindow";

const STICK_DISTANCE = 80;
const OUTLINE_MS = 2000;

export interface MessageListHandle {
  /** Scrolls the message's row into the middle and outlines it; nothing when it is not drawn. */
  showMessage: (messageId: string) => void;
}

interface Props {
  /** Changes when another conversation is shown. */
  conversation: string;
  messages: readonly MessageRecord[];
  isOwn: (message: MessageRecord) => boolean;
  renderRow: (message: MessageRecord) => ReactNode;
  onReachBottom: () => void;
  empty: ReactNode;
  /** Drawn after the messages (offered folders, transfers without a card). */
  after?: ReactNode;
}

function sameWindow(a: RowWindow, b: RowWindow): boolean {
  return a.start === b.start && a.end === b.end && a.above === b.above && a.below === b.below;
}

export const MessageList = forwardRef<MessageListHandle, Props>(function MessageList(props, ref) {
  const { conversation, messages, isOwn, renderRow, onReachBottom, empty, after } = props;
  const list = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const frame = useRef(0);
  const lastId = useRef<string | null>(null);
  const reachBottom = useRef(onReachBottom);
  reachBottom.current = onReachBottom;
  const [showDown, setShowDown] = useState(false);
  const [window_, setWindow] = useState<RowWindow>(() => rowWindow({ count: 0, scrollTop: 0, viewHeight: 0, scrollHeight: 0 }));

  // The row height estimate is taken from the drawn rows and kept until the
  // number of messages changes: an estimate that moved while scrolling would
  // move the space above the drawn rows, and the list would run away from
  // the user's scrolling.
  const estimate = useRef<{ count: number; height: number } | null>(null);
  const drawn = useRef<RowWindow>(window_);
  drawn.current = window_;

  const measure = () => {
    const element = list.current;
    if (!element) return;
    const count = messages.length;
    const rows = drawn.current.end - drawn.current.start;
    if ((!estimate.current || estimate.current.count !== count) && rows > 0) {
      const rowsHeight = element.scrollHeight - drawn.current.above - drawn.current.below;
      estimate.current = { count, height: rowsHeight / rows };
    }
    const next = rowWindow({
      count,
      scrollTop: element.scrollTop,
      viewHeight: element.clientHeight,
      scrollHeight: estimate.current ? estimate.current.height * count : element.scrollHeight,
    });
    setWindow((previous) => (sameWindow(previous, next) ? previous : next));
  };

  const jumpToBottom = () => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  };

  // Another conversation: stick, hide the button, start at the bottom.
  useLayoutEffect(() => {
    stick.current = true;
    setShowDown(false);
    lastId.current = null;
    estimate.current = null;
  }, [conversation]);

  // New content: an own message brings the list back; a sticking list follows it.
  useLayoutEffect(() => {
    const last = messages[messages.length - 1];
    if (last && last.id !== lastId.current && lastId.current !== null && isOwn(last)) {
      stick.current = true;
      setShowDown(false);
    }
    lastId.current = last?.id ?? null;
    measure();
    if (stick.current) {
      jumpToBottom();
      reachBottom.current();
    }
  }, [messages, conversation]);

  // A drawn window that changed the height moves the bottom; keep to it.
  useLayoutEffect(() => {
    if (stick.current) jumpToBottom();
  }, [window_]);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const onScroll = () => {
    const element = list.current;
    if (!element) return;
    const near = element.scrollHeight - element.scrollTop - element.clientHeight < STICK_DISTANCE;
    if (near && !stick.current) reachBottom.current();
    stick.current = near;
    setShowDown(!near);
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(measure);
  };

  useImperativeHandle(ref, () => ({
    showMessage(messageId) {
      const row = list.current?.querySelector<HTMLElement>(`[id="msg-${CSS.escape(messageId)}"]`);
      if (!row) return;
      row.scrollIntoView({ behavior: "smooth", block: "center" });
      row.classList.add("outlined");
      window.setTimeout(() => row.classList.remove("outlined"), OUTLINE_MS);
    },
  }));

  // Short lists are drawn whole at once; long ones by the measured window.
  const { start, end, above, below } =
    messages.length <= VIRTUAL_THRESHOLD ? { start: 0, end: messages.length, above: 0, below: 0 } : window_;
  const rows: ReactNode[] = [];
  for (let i = start; i < Math.min(end, messages.length); i++) {
    const message = messages[i];
    const previous = messages[i - 1];
    rows.push(
      <Fragment key={message.id}>
        {(!previous || !sameDay(previous.timestamp, message.timestamp)) && (
          <div className="day-separator" role="separator">
            <span>{dayLabel(message.timestamp)}</span>
          </div>
        )}
        {renderRow(message)}
      </Fragment>,
    );
  }

  return (
    <div className="message-list-wrap">
      <div className="message-list" ref={list} onScroll={onScroll} data-testid="message-list">
        {messages.length === 0 && empty}
        {above > 0 && <div style={{ height: above }} aria-hidden="true" />}
        {rows}
        {below > 0 && <div style={{ height: below }} aria-hidden="true" />}
        {after}
      </div>
      {showDown && (
        <button
          type="button"
          className="scroll-down"
          aria-label="Scroll to bottom"
          onClick={() => {
            stick.current = true;
            setShowDown(false);
            list.current?.scrollTo({ top: list.current.scrollHeight, behavior: "smooth" });
            reachBottom.current();
          }}
        >
          ↓
        </button>
      )}
    </div>
  );
});
