// Pure functions behind the onboarding screens.
import { describe, expect, test } from "vitest";
import { passwordStrength } from "../../src/views/passwordStrength";
import { serverStatusText } from "../../src/views/serverStatus";
import { setupRefusal, setupSubmittable } from "../../src/views/setupForm";

describe("passwordStrength", () => {
  test.each([
    ["", 0, "Too short"],
    ["abcdefg", 0, "Too short"],
    ["PassWord", 0, "Too common"],
    ["QWERTY123", 0, "Too common"],
    ["abcdefgz", 1, "Weak"],
    ["ABCDEFGHIJKLMNOP", 1, "Weak"],
    ["!@#$%^&*", 1, "Weak"],
    ["abcdefg1", 2, "Fair"],
    ["abcdefgh1234", 2, "Fair"],
    ["abcDEF12", 2, "Fair"],
    ["abcdEFGH1234", 3, "Strong"],
    ["abcdefgh12!?", 3, "Strong"],
  ])("%j scores %i (%s)", (password, score, label) => {
    expect(passwordStrength(password)).toEqual({ score, label });
  });

  test("counts length in UTF-16 code units", () => {
    // Four astral characters are eight code units: long enough, one class ("other").
    expect(passwordStrength("😀😀😀😀")).toEqual({ score: 1, label: "Weak" });
  });
});

describe("setup form", () => {
  const ok = { username: "alice", password: "abcdEFGH1234", confirm: "abcdEFGH1234" };
  test.each([
    [{ ...ok, username: "   " }, "Username cannot be empty"],
    [{ ...ok, username: "a".repeat(51) }, "Username must be 50 characters or fewer"],
    [{ ...ok, username: "   ", password: "x" }, "Username cannot be empty"],
    [{ ...ok, password: "abc", confirm: "abc" }, "Password must be at least 8 characters"],
    [{ ...ok, password: "Password1", confirm: "Password1" }, "Password is too common. Choose a stronger password."],
    [{ ...ok, confirm: "abcdEFGH1235" }, "Passwords do not match"],
    [{ ...ok, username: ` ${"a".repeat(50)} ` }, null],
    [ok, null],
  ])("%j is refused with %j", (input, refusal) => {
    expect(setupRefusal(input)).toBe(refusal);
  });

  test("the button waits for a name, eight characters and matching passwords", () => {
    expect(setupSubmittable(ok)).toBe(true);
    expect(setupSubmittable({ ...ok, username: "  " })).toBe(false);
    expect(setupSubmittable({ ...ok, password: "abcdEFG", confirm: "abcdEFG" })).toBe(false);
    expect(setupSubmittable({ ...ok, confirm: "other" })).toBe(false);
    // A common password can be pressed and is then refused with its text.
    expect(setupSubmittable({ ...ok, password: "password", confirm: "password" })).toBe(true);
  });
});

describe("server status line", () => {
  test.each([
    [{ kind: "connecting" } as const, "connecting..."],
    [{ kind: "offline" } as const, "offline"],
    [{ kind: "online", nodes: 1, peers: 0 } as const, "1 node, 0 peers online"],
    [{ kind: "online", nodes: 3, peers: 1 } as const, "3 nodes, 1 peer online"],
    [{ kind: "online", nodes: 2, peers: 5 } as const, "2 nodes, 5 peers online"],
  ])("%j reads %j", (status, text) => {
    expect(serverStatusText(status)).toBe(text);
  });
});
