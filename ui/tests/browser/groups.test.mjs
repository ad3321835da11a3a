// Groups in the main window: alice in Chromium, bob and carol headless
// engines driven over their bridges, all on one real discovery server. Alice
// accepts their requests, creates the group from the sidebar, chats in it
// (reply, reaction, edit, deletion, read receipts), removes carol and leaves.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { befriendInPage, startScene } from "./app.mjs";

const LONG = { timeout: 60_000 };

describe("group views", () => {
  let scene, page, bridges;
  const ids = {};

  before(async () => {
    scene = await startScene(["alice", "bob", "carol"]);
    ({ page, bridges } = scene);
    for (const name of ["bob", "carol"]) ids[name] = (await bridges[name].call("session.state")).identity.public_key;
  });

  after(() => scene?.stop());

  const sidebar = () => page.getByRole("navigation");
  const groupOf = async (name, groupId) =>
    (await bridges[name].call("groups.list")).find((group) => group.id === groupId);

  test("a group made from the sidebar carries messages, reactions, edits and deletions", async () => {
    for (const name of ["bob", "carol"]) ids.alice = await befriendInPage(page, bridges[name], name);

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
