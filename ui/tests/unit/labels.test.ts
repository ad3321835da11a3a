// Day, time and size labels, and the safety number.
import { createHash } from "node:crypto";
import { afterEach, describe, expect, test, vi } from "vitest";
import { dayLabel, sizeLabel, timeLabel } from "../../src/views/message/labels";
import { safetyNumberFromDigest, sortedKeys } from "../../src/views/message/safetyNumber";

describe("sizeLabel", () => {
  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [1024 ** 3 * 2.25, "2.3 GB"],
  ])("%i bytes", (bytes, label) => expect(sizeLabel(bytes)).toBe(label));
});

describe("dayLabel", () => {
  afterEach(() => vi.useRealTimers());
  const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
  const weekday = (time: number) => new Date(time).toLocaleDateString(undefined, { weekday: "long" });

  test.each([
    ["same day", at(2026, 3, 10, 0, 1), at(2026, 3, 10, 23, 0), "Today"],
    ["yesterday 23:59 just after midnight", at(2026, 3, 9, 23, 59), at(2026, 3, 10, 0, 1), "Yesterday"],
  ])("%s", (_, time, now, label) => expect(dayLabel(time, now)).toBe(label));

  test("six days old shows the weekday, seven days month and day, another year adds it", () => {
    const now = at(2026, 3, 10);
    expect(dayLabel(at(2026, 3, 4), now)).toBe(weekday(at(2026, 3, 4)));
    expect(dayLabel(at(2026, 3, 3), now)).toBe(new Date(at(2026, 3, 3)).toLocaleDateString(undefined, { month: "long", day: "numeric" }));
    expect(dayLabel(at(2025, 3, 3), now)).toContain("2025");
  });

  test("a time label has two-digit hours and minutes", () => {
    expect(timeLabel(at(2026, 3, 10, 7, 5))).toMatch(/07.05/);
  });
});

describe("safety number", () => {
  const number = (a: string, b: string) =>
    safetyNumberFromDigest(new Uint8Array(createHash("sha256").update(sortedKeys(a, b), "utf8").digest()));
  const A = "a".repeat(64);
  const B = "0123456789abcdef".repeat(4);
  const C = "0123456789abcdef".repeat(3) + "0123456789abcdee";

  test("is symmetric, twelve five-digit groups, and changes with either key", () => {
    expect(number(A, B)).toBe(number(B, A));
    expect(number(A, B)).toMatch(/^\d{5}( \d{5}){11}$/);
    expect(number(A, B)).toHaveLength(71);
    const before = number(A, B).split(" ");
    const after = number(A, C).split(" ");
    expect(before.filter((group, i) => group === after[i]).length).toBeLessThan(3);
  });

  test("reads 20-bit values from byte pairs and the next high nibble", () => {
    const digest = new Uint8Array(32).fill(0xff);
    // 255 * 4096 + 255 * 16 + 15 = 1048575, modulo 100000.
    expect(safetyNumberFromDigest(digest)).toBe(Array(12).fill("48575").join(" "));
    expect(safetyNumberFromDigest(new Uint8Array(32))).toBe(Array(12).fill("00000").join(" "));
  });
});
