// Blocking from the peer info dialog: it asks once more, the blocked peer
// loses its link and is listed in the settings until unblocked.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { befriendInPage, startScene } from "./app.mjs";

const LONG = { timeout: 60_000 };

describe("blocking", () => {
  let scene, bobBridge, page, aliceId;

  before(async () => {
    scene = await startScene(["alice", "bob"]);
    ({ page } = scene);
    bobBridge = scene.bridges.bob;
    aliceId = await befriendInPage(page, bobBridge, "bob");
  });

  after(async () => {
    await scene?.stop();
  });

  const openPeerInfo = async () => {
    await page.getByRole("navigation").getByRole("button", { name: /bob/ }).click();
    await page.getByRole("button", { name: "View peer info for bob" }).click();
    return page.getByRole("dialog", { name: "Peer Info" });
  };

  test("blocking asks first, ends the link and lasts until unblocked in the settings", async () => {
    const dialog = await openPeerInfo();
    await dialog.getByRole("button", { name: "Block" }).click();
    await dialog.getByText("Block bob? Nothing they send will reach you", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.ok(await page.getByRole("navigation").getByRole("button", { name: /bob/ }).isVisible());

    await dialog.getByRole("button", { name: "Block" }).click();
    await dialog.getByRole("button", { name: "Block" }).click();
    await dialog.waitFor({ state: "detached" });
    await bobBridge.poll("session.state", {}, (state) => !state.connectedPeerIds.includes(aliceId), 60_000);

    await page.getByRole("button", { name: "Settings" }).click();
    const blocked = page.getByRole("region", { name: "Blocked peers" });
    await blocked.getByText("bob", { exact: true }).waitFor(LONG);
    await blocked.getByRole("button", { name: "Unblock" }).click();
    await blocked.getByText("Nobody is blocked.", { exact: true }).waitFor(LONG);
  });
});
