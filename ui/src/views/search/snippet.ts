// A search snippet as text: the database marks matched terms with <mark>;
// any other markup in the message is dropped, never interpreted.

export interface SnippetPart {
  text: string;
  marked: boolean;
}

const TAG = /<[^>]*>/g;
const MARK = /^<\/?mark>$/i;

export function snippetParts(snippet: string): SnippetPart[] {
  const cleaned = snippet.replace(TAG, (tag) => (MARK.test(tag) ? tag : ""));
  const parts: SnippetPart[] = [];
  const push = (text: string, marked: boolean) => text && parts.push({ text, marked });
  let rest = cleaned;
  for (;;) {
    const open = rest.search(/<mark>/i);
    if (open < 0) break;
    const close = rest.slice(open + 6).search(/<\/mark>/i);
    if (close < 0) break;
    push(rest.slice(0, open).replace(TAG, ""), false);
    push(rest.slice(open + 6, open + 6 + close).replace(TAG, ""), true);
    rest = rest.slice(open + 6 + close + 7);
  }
  push(rest.replace(TAG, ""), false);
  return parts;
}
