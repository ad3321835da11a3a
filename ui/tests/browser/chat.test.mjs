// The main window end to end: alice in Chromium, bob a second headless engine
// driven over his bridge, both on a real discovery server. Contact request
// through the dialog, then a conversation with replies, reactions, edits,
// deletions, read receipts and search, all through alice's page.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { runCmd, startScene, startSignedIn } from "./app.mjs";

const LONG = { timeout: 60_000 };
const PASSWORD = "abcdEFGH1234";

describe("main window", () => {
  let scene, bobBridge, page;

  before(async () => {
    scene = await startScene(["alice", "bob"]);
    ({ page } = scene);
    bobBridge = scene.bridges.bob;
  });

  after(async () => {
    await scene?.stop();
  });

  test("a contact request sent from the dialog is accepted on the other side", async () => {
    const bobId = (await bobBridge.call("session.state")).identity.public_key;
    await page.getByText("Welcome to tessaryn", { exact: true }).waitFor(LONG);
    await bobBridge.poll("session.state", {}, (state) => state.connected);

    await page.getByRole("button", { name: "Add contact", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Add Contact" });
    const field = dialog.getByPlaceholder("e.g., a1b2c3d4e5f6...");
    await field.fill(bobId.slice(1));
    await dialog.getByText("Invalid peer ID format (must be 64 hex characters)", { exact: true }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Send Request" }).isDisabled(), true);
    await field.fill(`  ${bobId.toUpperCase()}  `);
    await dialog.getByRole("button", { name: "Send Request" }).click();
    await dialog.waitFor({ state: "detached" });

    const aliceId = (await bobBridge.poll("contacts.list", {}, (list) => list.some((c) => c.direction === "incoming")))[0]
      .peerId;
    await bobBridge.call("session.respondToContactRequest", { peerId: aliceId, accepted: true });
    await page.getByRole("navigation").getByRole("button", { name: /bob/ }).waitFor(LONG);
    await bobBridge.poll("session.state", {}, (state) => state.connectedPeerIds.includes(aliceId), 60_000);
  });

  test("chat: receive, reply, react, edit, delete, read receipts and search", async () => {
    const aliceId = (await bobBridge.call("contacts.list"))[0].peerId;
    await page.getByRole("navigation").getByRole("button", { name: /bob/ }).click();
    const composer = page.getByPlaceholder("Message bob...");
    await composer.waitFor();

    // A message from bob shows with its markup, and is marked read on his side.
    const greeting = await bobBridge.call("session.sendChatMessage", {
      peerId: aliceId,
      text: "hello **alice**, see https://example.org).",
      replyTo: null,
    });
    const greetingRow = page.locator(`[id="msg-${greeting}"]`);
    await greetingRow.locator("strong", { hasText: "alice" }).waitFor(LONG);
    assert.equal(await greetingRow.getByRole("link").getAttribute("href"), "https://example.org");
    assert.equal(await greetingRow.getByRole("link").getAttribute("rel"), "noopener noreferrer");
    await bobBridge.poll("messages.conversation", { peerId: aliceId }, (list) =>
      list.some((m) => m.id === greeting && m.deliveryState === "read"),
    );

    // A reply typed in the composer reaches bob with its quote and shows delivered.
    await greetingRow.hover();
    await greetingRow.getByRole("button", { name: "Reply to message" }).click();
    await page.getByText("Replying to", { exact: false }).waitFor();
    await composer.fill("hi bob");
    await composer.press("Enter");
    const replied = await bobBridge.poll("messages.conversation", { peerId: aliceId }, (list) =>
      list.some((m) => m.text === "hi bob"),
    );
    const reply = replied.find((m) => m.text === "hi bob");
    assert.equal(reply.replyTo, greeting);
    const replyRow = page.locator(`[id="msg-${reply.id}"]`);
    await replyRow.getByText(`bob: hello **alice**`, { exact: false }).waitFor();
    await replyRow.getByLabel(/Delivered to peer|Read by recipient/).waitFor(LONG);

    // A reaction from the picker shows as a chip and reaches bob.
    await greetingRow.hover();
    await greetingRow.getByRole("button", { name: "React to message" }).click();
    await greetingRow.getByRole("button", { name: "React with 🎉" }).click();
    await greetingRow.getByRole("button", { name: "🎉 reaction (1)" }).waitFor();
    await bobBridge.poll("messages.conversation", { peerId: aliceId }, (list) =>
      (list.find((m) => m.id === greeting)?.reactions["🎉"] ?? []).includes(aliceId),
    );

    // An edit down to spaces saves nothing; a real edit reaches bob.
    await replyRow.hover();
    await replyRow.getByRole("button", { name: "Edit message" }).click();
    await replyRow.getByRole("textbox", { name: "Edit message" }).fill("   ");
    await replyRow.getByRole("button", { name: "save" }).click();
    await replyRow.getByText("hi bob", { exact: true }).waitFor();
    await replyRow.hover();
    await replyRow.getByRole("button", { name: "Edit message" }).click();
    await replyRow.getByRole("textbox", { name: "Edit message" }).fill("hi bob, edited");
    await replyRow.getByRole("button", { name: "save" }).click();
    await replyRow.getByText("(edited)", { exact: true }).waitFor();
    await bobBridge.poll("messages.conversation", { peerId: aliceId }, (list) =>
      list.some((m) => m.id === reply.id && m.text === "hi bob, edited" && m.edited),
    );

    // Search finds bob's message and outlines its row.
    await page.getByRole("button", { name: "Search messages" }).click();
    await page.getByLabel("Search all messages").fill("alice");
    await page.locator(".search-results button", { has: page.locator("mark", { hasText: "alice" }) }).click();
    await page.locator(`[id="msg-${greeting}"].outlined`).waitFor();

    // A deletion takes the row away on both sides.
    await replyRow.hover();
    await replyRow.getByRole("button", { name: "Delete message" }).click();
    await replyRow.waitFor({ state: "detached" });
    await bobBridge.poll("messages.conversation", { peerId: aliceId }, (list) => !list.some((m) => m.id === reply.id));

    // Typing on bob's side shows under the list.
    await bobBridge.call("session.sendTypingIndicator", { peerId: aliceId, typing: true });
    await page.getByText("bob is typing...", { exact: true }).waitFor(LONG);
  });

  test("a changed key of the peer shows the key-change bar until acknowledged", async () => {
    const bobId = (await bobBridge.call("session.state")).identity.public_key;
    // While alice is down, her pin for bob is replaced, as if bob had changed his key since.
    const { engines, dirs, discovery } = scene;
    await engines.alice.stop();
    await runCmd(dirs.alice.path, [
      ["unlock_identity", { password: PASSWORD, username: "alice" }],
      ["db_save_known_key", { peerId: bobId, x25519Public: "1".repeat(64) }],
    ]);
    const alice = (engines.alice = await startSignedIn(dirs.alice.path, "alice", discovery.url));
    await page.goto(`${alice.origin}/#token=${alice.token}`);
    await page.getByRole("navigation").getByRole("button", { name: /bob/ }).click();
    const bar = page.getByText("bob's encryption key has changed", { exact: true });
    await bar.waitFor(LONG);
    await page.getByRole("button", { name: "acknowledge" }).click();
    await bar.waitFor({ state: "detached" });
  });

  test("rotating the identity in settings announces the new Peer ID to the peer", async () => {
    const aliceId = (await bobBridge.call("contacts.list"))[0].peerId;
    await bobBridge.poll("session.state", {}, (state) => state.connectedPeerIds.includes(aliceId), 60_000);

    // Settings check the form before anything runs.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Rotate keypair" }).click();
    await page.getByLabel("Current password").fill(PASSWORD);
    await page.getByLabel("New username", { exact: true }).fill("alice2");
    await page.getByLabel("New password", { exact: true }).fill("ABCDEFGH");
    await page.getByLabel("Confirm new password").fill("ABCDEFGH");
    await page.getByRole("button", { name: "Confirm rotation" }).click();
    await page.getByText("Password is too common. Choose a stronger password.", { exact: true }).waitFor();
    await page.getByLabel("New password", { exact: true }).fill("NewSecret99!");
    await page.getByLabel("Confirm new password").fill("NewSecret99!");
    await page.getByRole("button", { name: "Confirm rotation" }).click();

    const rotated = await bobBridge.poll(
      "session.state",
      {},
      (state) => state.keyRotations.some((rotation) => rotation.oldPeerId === aliceId),
      60_000,
    );
    const newId = rotated.keyRotations.find((rotation) => rotation.oldPeerId === aliceId).newPeerId;
    // The page reloads into the new identity.
    await page.getByTestId("identity").getByText(newId.slice(-6), { exact: true }).waitFor(LONG);
  });
});
