// Message markup: the patterns, their order and the edge cases of each.
import { describe, expect, test } from "vitest";
import { isWebAddress, parseLine, parseMessage, type Inline } from "../../src/views/message/markup";

const t = (text: string): Inline => ({ kind: "text", text });
const link = (href: string, text = href): Inline => ({ kind: "link", text, href });

describe("inline markup", () => {
  test.each<[string, Inline[]]>([
    ["plain", [t("plain")]],
    ["**bold** end", [{ kind: "bold", text: "bold" }, t(" end")]],
    ["**a*b**", [{ kind: "bold", text: "a*b" }]],
    ["*a**b*", [{ kind: "italic", text: "a" }, { kind: "italic", text: "b" }]],
    ["`**x**`", [{ kind: "code", text: "**x**" }]],
    ["~~gone~~ and *it*", [{ kind: "strike", text: "gone" }, t(" and "), { kind: "italic", text: "it" }]],
    ["a **unclosed", [t("a **unclosed")]],
    ["****", [{ kind: "italic", text: "*" }, t("*")]],
    ["[site](https://a.example/x)", [link("https://a.example/x", "site")]],
    ["[site](ftp://a.example)", [t("[site](ftp://a.example)")]],
    ["(see http://a.example/p).", [t("(see "), link("http://a.example/p"), t(").")]],
    ["go https://x.example/a?b=1, now!", [t("go "), link("https://x.example/a?b=1"), t(", now!")]],
    ['say "https://q.example"', [t('say "'), link("https://q.example"), t('"')]],
    ["*x* **y**", [{ kind: "italic", text: "x" }, t(" "), { kind: "bold", text: "y" }]],
  ])("%j", (line, expected) => {
    expect(parseLine(line)).toEqual(expected);
  });
});

describe("code blocks and lines", () => {
  test("a block keeps its content verbatim and drops the language word and first line break", () => {
    expect(parseMessage("before\n```js\nconst a = **1**;\n```after")).toEqual([
      { kind: "lines", lines: [[t("before")], []] },
      { kind: "code", text: "const a = **1**;\n" },
      { kind: "lines", lines: [[t("after")]] },
    ]);
  });

  test("three backticks without a closing three are ordinary text, inline code still applies", () => {
    expect(parseMessage("```open `x`")).toEqual([
      { kind: "lines", lines: [[{ kind: "code", text: "`" }, t("open "), { kind: "code", text: "x" }]] },
    ]);
  });

  test("line breaks separate lines", () => {
    expect(parseMessage("a\n**b**")).toEqual([{ kind: "lines", lines: [[t("a")], [{ kind: "bold", text: "b" }]] }]);
  });

  test("only web addresses are links", () => {
    expect(["https://a", "HTTP://a", "javascript:alert(1)", "ftp://a"].map(isWebAddress)).toEqual([true, true, false, false]);
  });
});
