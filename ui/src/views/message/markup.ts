// The lightweight markup of message text: code blocks first, then per line
// the inline patterns, tried in a fixed order with the earliest match winning.
// The result is a plain description; the message row draws it.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "bold" | "italic" | "code" | "strike"; text: string }
  | { kind: "link"; text: string; href: string };

export type Block = { kind: "code"; text: string } | { kind: "lines"; lines: Inline[][] };

const CODE_BLOCK = /```\w*\n?([\s\S]*?)```/g;

// In the order they are tried; each yields its kind, the shown text and, for
// links, the target and how many characters the match really covers.
const INLINE: { pattern: RegExp; make: (m: RegExpExecArray) => { inline: Inline; length: number } }[] = [
  { pattern: /\*\*(.+?)\*\*/g, make: (m) => ({ inline: { kind: "bold", text: m[1] }, length: m[0].length }) },
  { pattern: /`(.+?)`/g, make: (m) => ({ inline: { kind: "code", text: m[1] }, length: m[0].length }) },
  { pattern: /~~(.+?)~~/g, make: (m) => ({ inline: { kind: "strike", text: m[1] }, length: m[0].length }) },
  {
    pattern: /\[([^\]]+)\]\((https?:\/\/[^)]+)\)/g,
    make: (m) => ({ inline: { kind: "link", text: m[1], href: m[2] }, length: m[0].length }),
  },
  {
    pattern: /https?:\/\/[^\s<>)"]+/g,
    make: (m) => {
      // Sentence punctuation after an address is not part of it.
      const href = m[0].replace(/[.,;:!?)]+$/, "");
      return { inline: { kind: "link", text: href, href }, length: href.length };
    },
  },
  { pattern: /\*(.+?)\*/g, make: (m) => ({ inline: { kind: "italic", text: m[1] }, length: m[0].length }) },
];

export function parseLine(line: string): Inline[] {
  const out: Inline[] = [];
  let plain = "";
  let pos = 0;
  while (pos < line.length) {
    let best: { index: number; inline: Inline; length: number } | null = null;
    for (const { pattern, make } of INLINE) {
      pattern.lastIndex = pos;
      const match = pattern.exec(line);
      if (match && (!best || match.index < best.index)) best = { index: match.index, ...make(match) };
    }
    if (!best) break;
    plain += line.slice(pos, best.index);
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
    out.push(best.inline);
    pos = best.index + best.length;
  }
  plain += line.slice(pos);
  if (plain) out.push({ kind: "text", text: plain });
  return out;
}

function lines(text: string): Block {
  return { kind: "lines", lines: text.split("\n").map(parseLine) };
}

export function parseMessage(text: string): Block[] {
  const blocks: Block[] = [];
  let pos = 0;
  CODE_BLOCK.lastIndex = 0;
  for (let match = CODE_BLOCK.exec(text); match; match = CODE_BLOCK.exec(text)) {
    if (match.index > pos) blocks.push(lines(text.slice(pos, match.index)));
    blocks.push({ kind: "code", text: match[1] });
    pos = match.index + match[0].length;
  }
  if (pos < text.length || blocks.length === 0) blocks.push(lines(text.slice(pos)));
  return blocks;
}

/** Only web addresses become links; anything else is shown as its label. */
export function isWebAddress(href: string): boolean {
  return /^https?:\/\//i.test(href);
}
