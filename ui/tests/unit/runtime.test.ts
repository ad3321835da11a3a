// Pure functions of the page's runtime and shared view pieces.
import { describe, expect, test } from "vitest";
import { errorEventTexts, rejectionTexts } from "../../src/runtime/crash";
import { avatarBits, avatarLabel } from "../../src/views/avatar";

const rows = (cells: boolean[]) =>
  Array.from({ length: 5 }, (_, r) =>
    cells
      .slice(r * 5, r * 5 + 5)
      .map((c) => (c ? "#" : "."))
      .join(""),
  );

describe("avatar", () => {
  test("reads colour and a mirrored pattern from the first eight bytes", () => {
    const bits = avatarBits("0102030405060708" + "ff".repeat(24));
    expect([bits.hue, bits.saturation, bits.lightness]).toEqual([(1 + 512) % 360, 53, 59]);
    // b4 = 0x05 and b5 = 0x06, least significant bit first, three bits a row.
    expect(rows(bits.cells)).toEqual(["#.#.#", ".....", ".....", "##.##", "....."]);
  });

  test("takes each component modulo its range", () => {
    const bits = avatarBits("ffff1d0e00000000");
    expect([bits.hue, bits.saturation, bits.lightness]).toEqual([65535 % 360, 50 + (0x1d % 30), 55 + (0x0e % 15)]);
  });

  test("keys sharing the first 16 characters share the avatar; missing bytes count as 0", () => {
    expect(avatarBits("abcdef0123456789" + "00".repeat(24))).toEqual(avatarBits("abcdef0123456789" + "ff".repeat(24)));
    expect(avatarBits("ab")).toEqual(avatarBits("ab00000000000000"));
    expect(avatarBits("").cells.every((c) => !c)).toBe(true);
  });

  test("is labelled with the last six characters", () => {
    expect(avatarLabel("a".repeat(58) + "123abc")).toBe("Avatar for 123abc");
  });
});

describe("crash texts", () => {
  test("rejection reasons become error and stack texts", () => {
    const error = new Error("boom");
    expect(rejectionTexts(error)).toEqual(["boom", error.stack]);
    expect(rejectionTexts(undefined)).toEqual(["unknown rejection", ""]);
    expect(rejectionTexts("No identity loaded")).toEqual(["No identity loaded", ""]);
    expect(rejectionTexts(42)).toEqual(["42", ""]);
  });

  test("error events fall back to the event's message and location", () => {
    expect(errorEventTexts({ error: null, message: "", filename: "app.js", lineno: 3, colno: 7 })).toEqual([
      "unknown error",
      "app.js:3:7",
    ]);
    expect(errorEventTexts({ error: null, message: "Script error.", filename: "a.js", lineno: 1, colno: 2 })).toEqual([
      "Script error.",
      "a.js:1:2",
    ]);
    const error = new Error("thrown");
    expect(errorEventTexts({ error, message: "Uncaught Error: thrown", filename: "a.js", lineno: 1, colno: 2 })).toEqual([
      "thrown",
      error.stack,
    ]);
  });
});
