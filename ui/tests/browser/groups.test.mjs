// Groups in the main window: alice in Chromium, bob and carol headless
// engines driven over their bridges, all on one real discovery server. Alice
// accepts their requests, creates the group from the sidebar, chats in it
// (reply, reaction, edit, deletion, read receipts), removes carol and leaves.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bridgeClient, launchBrowser, startDiscovery, startSignedIn, tempDir } from "./app.mjs";

const LONG = { timeout: 60_000 };

describe("group views", () => {
  let browser, discovery, alice, page, context;
  const engines = [];
  const bridges = {};
  const ids = {};
  const dirs = [];

  before(async () => {
    browser = await launchBrowser();
    discovery = await startDiscovery();
    for (const _ of [0, 1, 2]) dirs.push(tempDir());
    alice = await startSignedIn(dirs[0].path, "alice", discovery.url);
    engines.push(alice);
    for (const [i, name] of [
      [1, "bob"],
      [2, "carol"],
    ]) {
      const engine = await startSignedIn(dirs[i].path, name, discovery.url);
      engines.push(engine);
      bridges[name] = await bridgeClient(browser, engine);
      ids[name] = (await bridges[name].call("session.state")).identity.public_key;
    }
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    await page.goto(`${alice.origin}/#token=${alice.token}`);
  });

  after(async () => {
    await context?.close();
    for (const bridge of Object.values(bridges)) await bridge.close();
    await browser?.close();
    for (const engine of engines) await engine.stop();
    await discovery?.stop();
    for (const dir of dirs) dir.remove();
  });

  const sidebar = () => page.getByRole("navigation");
  const groupOf = async (name, groupId) =>
    (await bridges[name].call("groups.list")).find((group) => group.id === groupId);

  test("a group made from the sidebar carries messages, reactions, edits and deletions", async () => {
    const title = await page.getByTestId("peer-id").getAttribute("title", LONG);
    ids.alice = title.replace("Your Peer ID: ", "");
    for (const name of ["bob", "carol"]) {
      await bridges[name].poll("session.state", {}, (state) => state.connected);
      await bridges[name].call("session.sendContactRequest", { peerId: ids.alice });
    }
    for (const name of ["bob", "carol"]) {
      const request = sidebar().locator(".request", { hasText: name });
      await request.getByRole("button", { name: "accept" }).click(LONG);
      await sidebar().getByRole("button", { name: new RegExp(name) }).waitFor(LONG);
      await bridges[name].poll("session.state", {}, (state) => state.connectedPeerIds.includes(ids.alice), 60_000);
    }

    // The form refuses an empty name, then creates the group with both.
    await sidebar().getByRole("button", { name: "+ new group" }).click();
    await sidebar().getByRole("checkbox", { name: "bob" }).check();
    await sidebar().getByRole("checkbox", { name: "carol" }).check();
    await sidebar().getByRole("button", { name: "create" }).click();
    assert.equal(await sidebar().getByLabel("Group name").isVisible(), true);
    await sidebar().getByLabel("Group name").fill("  trio  ");
    await sidebar().getByRole("button", { name: "create" }).click();
    await sidebar().getByRole("button", { name: /^trio/ }).click(LONG);
    const groupId = (await bridges.bob.poll("groups.list", {}, (list) => list.some((g) => g.name === "trio" && g.hasKey)))[0]
      .id;
    await bridges.carol.poll("groups.list", {}, (list) => list.some((g) => g.id === groupId && g.hasKey));
    const view = page.getByRole("region", { name: "Group trio" });
    await view.getByText("No messages yet. Say something to the group.", { exact: true }).waitFor();
    await view.getByText("encrypted", { exact: true }).waitFor();
    await view.getByRole("button", { name: "Toggle member list" }).getByText("3 members").waitFor();

    // Bob's message arrives opened, and alice's open view sends him a read receipt.
    const hello = await bridges.bob.call("session.sendGroupMessage", { groupId, text: "hello *trio*", replyTo: null });
    const helloRow = page.locator(`[id="msg-${hello}"]`);
    await helloRow.locator("em", { hasText: "trio" }).waitFor(LONG);
    await helloRow.getByText("bob", { exact: true }).waitFor();
    await bridges.bob.poll("messages.groupConversation", { groupId }, (list) =>
      list.some((m) => m.id === hello && m.deliveryState === "read"),
    );

    // Alice answers from the composer as a reply; both members read it.
    await helloRow.hover();
    await helloRow.getByRole("button", { name: "Reply to message" }).click();
    await view.getByText("Replying to", { exact: false }).waitFor();
    const composer = view.getByPlaceholder("Message trio...");
    await composer.fill("hi both");
    await view.getByRole("button", { name: "send", exact: true }).click();
    let answer;
    for (const name of ["bob", "carol"]) {
      const seen = await bridges[name].poll("messages.groupConversation", { groupId }, (list) =>
        list.some((m) => m.text === "hi both"),
      );
      answer = seen.find((m) => m.text === "hi both");
      assert.equal(answer.replyTo, hello);
    }
    const answerRow = page.locator(`[id="msg-${answer.id}"]`);
    await answerRow.getByText("bob: hello *trio*", { exact: false }).waitFor();

    // A reaction and an edit reach the members.
    await helloRow.hover();
    await helloRow.getByRole("button", { name: "React to message" }).click();
    await helloRow.getByRole("button", { name: "React with 👍" }).click();
    await helloRow.getByRole("button", { name: "👍 reaction (1)" }).waitFor();
    await answerRow.hover();
    await answerRow.getByRole("button", { name: "Edit message" }).click();
    await answerRow.getByRole("textbox", { name: "Edit message" }).fill("hi both, edited");
    await answerRow.getByRole("button", { name: "save" }).click();
    await answerRow.getByText("(edited)", { exact: true }).waitFor();
    // (Bob and carol have no link of their own: carol never sees bob's message.)
    await bridges.bob.poll("messages.groupConversation", { groupId }, (list) =>
      (list.find((m) => m.id === hello)?.reactions["👍"] ?? []).includes(ids.alice),
    );
    await bridges.carol.poll("messages.groupConversation", { groupId }, (list) =>
      list.some((m) => m.id === answer.id && m.text === "hi both, edited"),
    );

    // A deletion takes the row away for the members too.
    await answerRow.hover();
    await answerRow.getByRole("button", { name: "Delete message" }).click();
    await answerRow.waitFor({ state: "detached" });
    await bridges.bob.poll("messages.groupConversation", { groupId }, (list) => !list.some((m) => m.id === answer.id));
  });

  test("the creator removes a member, then leaves the group", async () => {
    const groupId = (await bridges.bob.call("groups.list")).find((g) => g.name === "trio").id;
    const view = page.getByRole("region", { name: "Group trio" });
    await view.getByRole("button", { name: "Toggle member list" }).click();
    const members = view.getByRole("region", { name: "Members" });
    assert.equal(await members.getByRole("button", { name: /^Remove / }).count(), 2);
    await members.getByRole("button", { name: "Remove carol" }).click();
    await view.getByRole("button", { name: "Toggle member list" }).getByText("2 members").waitFor(LONG);
    await bridges.bob.poll("groups.list", {}, (list) => list.find((g) => g.id === groupId)?.members.length === 2);
    assert.equal((await groupOf("bob", groupId)).members.includes(ids.carol), false);

    await members.getByRole("button", { name: "Leave group" }).click();
    await members.getByText("Leave this group?", { exact: true }).waitFor();
    await members.getByRole("button", { name: "yes" }).click();
    await view.waitFor({ state: "detached" });
    await sidebar().getByRole("button", { name: /^trio/ }).waitFor({ state: "detached" });
    await bridges.bob.poll("groups.list", {}, (list) => list.find((g) => g.id === groupId)?.members.length === 1);
  });
});
