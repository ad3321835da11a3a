// Message markup against random text: strings drawn mostly from the characters
// the patterns react to. Whatever the text, parsing ends, every link is a web
// address, no text piece is empty or split in two, and the description gives
// back the text it came from character for character (only the delimiters and
// a code block's language tag are dropped, and they are put back here).
import { describe, expect, test } from "vitest";
import { isWebAddress, parseMessage, type Block, type Inline } from "../../src/views/message/markup";

const ALPHABET = [
  "*", "**", "`", "```", "~", "~~", "[", "]", "(", ")", "http://", "https://", "javascript:", ".", ",", "!",
  ":", "/", " ", "\n", "a", "Z", "0", "_", "é", "😀", "\u{D800}", "<", ">", '"', "js\n",
];

// A small seeded generator, so that a failing case is the same on every run.
function generator(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let x = Math.imul(state ^ (state >>> 15), 1 | state);
    x ^= x + Math.imul(x ^ (x >>> 7), 61 | x);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

function randomText(next: () => number): string {
  const length = Math.floor(next() * 40);
  let text = "";
  for (let i = 0; i < length; i++) text += ALPHABET[Math.floor(next() * ALPHABET.length)];
  return text;
}

// The source of one inline at `at` in `line`, or null when it cannot stand there.
function inlineSource(inline: Inline, line: string, at: number): string | null {
  const candidates: Record<Inline["kind"], string[]> = {
    text: [inline.text],
    bold: [`**${inline.text}**`],
    italic: [`*${inline.text}*`],
    code: [`\`${inline.text}\``],
    strike: [`~~${inline.text}~~`],
    link: inline.kind === "link" ? [`[${inline.text}](${inline.href})`, inline.href] : [],
  };
  return candidates[inline.kind].find((source) => line.startsWith(source, at)) ?? null;
}

// Walks the blocks along the text; answers the first place they disagree, or null.
function mismatch(text: string, blocks: Block[]): string | null {
  let at = 0;
  for (const block of blocks) {
    if (block.kind === "code") {
      const open = /```\w*\n?/y;
      open.lastIndex = at;
      if (!open.exec(text)) return `no code fence at ${at}`;
      at = open.lastIndex;
      if (!text.startsWith(block.text + "```", at)) return `code text differs at ${at}`;
      at += block.text.length + 3;
      continue;
    }
    for (const [index, line] of block.lines.entries()) {
      if (index > 0) {
        if (text[at] !== "\n") return `no line break at ${at}`;
        at += 1;
      }
      for (const inline of line) {
        const source = inlineSource(inline, text, at);
        if (source === null) return `${inline.kind} ${JSON.stringify(inline)} is not at ${at}`;
        at += source.length;
      }
    }
  }
  return at === text.length ? null : `stopped at ${at} of ${text.length}`;
}

describe("markup of random text", () => {
  test("keeps every character, makes only web links, and never splits plain text", () => {
    const next = generator(20261216);
    for (let run = 0; run < 5000; run++) {
      const text = randomText(next);
      const blocks = parseMessage(text);
      expect(mismatch(text, blocks), JSON.stringify(text)).toBeNull();
      for (const block of blocks) {
        if (block.kind === "code") continue;
        for (const line of block.lines) {
          line.forEach((inline, i) => {
            if (inline.kind === "link") expect(isWebAddress(inline.href), JSON.stringify(text)).toBe(true);
            if (inline.kind === "text") {
              expect(inline.text, JSON.stringify(text)).not.toBe("");
              expect(line[i + 1]?.kind, JSON.stringify(text)).not.toBe("text");
            }
          });
        }
      }
    }
  });
});
