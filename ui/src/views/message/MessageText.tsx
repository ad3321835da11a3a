// Message text drawn from its markup; the parse is kept while the text stays.
import { Fragment, memo, useMemo } from "react";
import { isWebAddress, parseMessage, type Inline } from "./markup";

function InlinePart({ part }: { part: Inline }) {
  switch (part.kind) {
    case "text":
      return <>{part.text}</>;
    case "bold":
      return <strong>{part.text}</strong>;
    case "italic":
      return <em>{part.text}</em>;
    case "code":
      return <code className="inline-code">{part.text}</code>;
    case "strike":
      return <s className="strike">{part.text}</s>;
    case "link":
      return isWebAddress(part.href) ? (
        <a className="link" href={part.href} target="_blank" rel="noopener noreferrer">
          {part.text}
        </a>
      ) : (
        <>{part.text}</>
      );
  }
}

export const MessageText = memo(function MessageText({ text }: { text: string }) {
  const blocks = useMemo(() => parseMessage(text), [text]);
  return (
    <div className="message-text">
      {blocks.map((block, b) =>
        block.kind === "code" ? (
          <pre key={b} className="code-block">
            {block.text}
          </pre>
        ) : (
          <Fragment key={b}>
            {block.lines.map((line, l) => (
              <Fragment key={l}>
                {l > 0 && <br />}
                {line.map((part, p) => (
                  <InlinePart key={p} part={part} />
                ))}
              </Fragment>
            ))}
          </Fragment>
        ),
      )}
    </div>
  );
});
