// The main window's pure rules: layout selection, names, search snippets,
// the virtual window of long lists and the settings checks.
import { describe, expect, test } from "vitest";
import { sendableText } from "../../src/views/conversation/Composer";
import { rowWindow } from "../../src/views/conversation/virtualWindow";
import { initialLayout, layoutReducer, mainArea, sidebarFromPreference, type LayoutAction } from "../../src/views/main/layoutState";
import { isPeerId, peerName } from "../../src/views/main/peerNames";
import { snippetParts } from "../../src/views/search/snippet";
import { displayNameRefusal, rotationRefusal } from "../../src/views/settings/settingsChecks";
import type { ContactRecord, MessageRecord } from "../../src/runtime/records";

const PEER = "ab".repeat(32);

describe("layout", () => {
  const run = (width: number, ...actions: LayoutAction[]) => actions.reduce(layoutReducer, initialLayout(width));

  test("selecting a peer clears the node and settings; narrow windows close the sidebar", () => {
    const wide = run(1280, { type: "selectNode", url: "ws://n" }, { type: "selectPeer", peer: PEER });
    expect(wide).toMatchObject({ selectedPeer: PEER, selectedNode: null, settingsOpen: false, sidebarOpen: true });
    expect(run(400, { type: "selectPeer", peer: PEER }).sidebarOpen).toBe(false);
    expect(run(1280, { type: "resize", width: 500 }, { type: "selectNode", url: "ws://n" }).sidebarOpen).toBe(false);
  });

  test("settings open over a selection and clear it; closing only closes", () => {
    const open = run(1280, { type: "selectPeer", peer: PEER }, { type: "toggleSettings" });
    expect(open).toMatchObject({ settingsOpen: true, selectedPeer: null });
    expect(layoutReducer(open, { type: "toggleSettings" })).toMatchObject({ settingsOpen: false, selectedPeer: null });
  });

  test("the main area picks settings, node, group, direct, home in that order", () => {
    const isGroup = (id: string) => id === "G";
    expect(mainArea(run(1280, { type: "selectPeer", peer: "G" }), isGroup)).toEqual({ kind: "group", groupId: "G" });
    expect(mainArea(run(1280, { type: "selectPeer", peer: PEER }), isGroup)).toEqual({ kind: "direct", peerId: PEER });
    expect(mainArea(run(1280, { type: "selectNode", url: "ws://n" }), isGroup)).toEqual({ kind: "node", url: "ws://n" });
    expect(mainArea(run(1280, { type: "toggleSettings" }), isGroup)).toEqual({ kind: "settings" });
    expect(mainArea(run(1280, { type: "selectPeer", peer: PEER }, { type: "close" }), isGroup)).toEqual({ kind: "home" });
  });

  test.each([
    ["false", false],
    ["true", true],
    ["0", true],
    [null, true],
  ])("stored sidebar %j opens it: %j", (stored, open) => expect(sidebarFromPreference(stored)).toBe(open));
});

describe("peer names and IDs", () => {
  const contact = (displayName: string): ContactRecord => ({
    peerId: PEER,
    displayName,
    addedAt: 0,
    status: "accepted",
    direction: "outgoing",
  });
  const from = (senderName: string) => ({ senderPeerId: PEER, senderName }) as MessageRecord;

  test("contact name, then the key's name, then the newest message's, then Unknown", () => {
    expect(peerName(PEER, { contacts: [contact("bob")], knownNames: { [PEER]: "k" } })).toBe("bob");
    expect(peerName(PEER, { contacts: [contact("")], knownNames: { [PEER]: "k" } })).toBe("k");
    expect(peerName(PEER, { contacts: [], knownNames: {} }, [from("old"), from("new")])).toBe("new");
    expect(peerName(PEER, { contacts: [], knownNames: {} })).toBe("Unknown (ababab)");
  });

  test.each([
    [`  ${PEER.toUpperCase()}  `, true],
    [PEER.slice(1), false],
    [PEER + "a", false],
    ["g".repeat(64), false],
  ])("%j is a peer ID: %j", (input, valid) => expect(isPeerId(input)).toBe(valid));
});

describe("search snippets", () => {
  test("keeps only the marks, highlighting between each pair", () => {
    expect(snippetParts('a <b onclick="x">b</b> <MARK>c</mark> d <mark>e</mark>')).toEqual([
      { text: "a b ", marked: false },
      { text: "c", marked: true },
      { text: " d ", marked: false },
      { text: "e", marked: true },
    ]);
    expect(snippetParts("<mark>open")).toEqual([{ text: "open", marked: false }]);
  });
});

describe("virtual window", () => {
  test("200 messages draw whole; 201 draw the visible rows and 20 either side", () => {
    expect(rowWindow({ count: 200, scrollTop: 0, viewHeight: 500, scrollHeight: 9000 })).toEqual({ start: 0, end: 200, above: 0, below: 0 });
    // 40 px a row: rows 100 to 112 visible.
    expect(rowWindow({ count: 201, scrollTop: 4000, viewHeight: 500, scrollHeight: 8040 })).toEqual({
      start: 80,
      end: 133,
      above: 3200,
      below: 68 * 40,
    });
  });

  test("the row height estimate stays between 24 and 80 pixels", () => {
    expect(rowWindow({ count: 1000, scrollTop: 0, viewHeight: 480, scrollHeight: 1000 }).end).toBe(40);
    expect(rowWindow({ count: 1000, scrollTop: 0, viewHeight: 800, scrollHeight: 1e6 }).end).toBe(30);
  });
});

describe("form checks", () => {
  test("a message of spaces and line breaks, or over 5000 characters, is not sent", () => {
    expect(sendableText(" \n \n")).toBeNull();
    expect(sendableText("x".repeat(5001))).toBeNull();
    expect(sendableText("  hi  ")).toBe("hi");
  });

  test.each([
    ["", "Name cannot be empty"],
    ["   ", "Name cannot be empty"],
    ["n".repeat(50), null],
    ["n".repeat(51), "Name must be 50 characters or fewer"],
  ])("display name %j", (name, refusal) => expect(displayNameRefusal(name)).toBe(refusal));

  const fields = { currentPassword: "old", newUsername: "bob", newPassword: "abcdEFGH12", confirmPassword: "abcdEFGH12" };
  test.each([
    [{ currentPassword: "" }, "Current password is required"],
    [{ newUsername: "  " }, "New username is required"],
    [{ newPassword: "short", confirmPassword: "short" }, "New password must be at least 8 characters"],
    [{ newPassword: "QWERTY123", confirmPassword: "QWERTY123" }, "Password is too common. Choose a stronger password."],
    // On the setup page's longer list, but not on rotation's.
    [{ newPassword: "iloveyou", confirmPassword: "iloveyou" }, null],
    [{ confirmPassword: "other" }, "Passwords do not match"],
    [{}, null],
  ])("rotation %j", (change, refusal) => expect(rotationRefusal({ ...fields, ...change })).toBe(refusal));
});
