// File cards in the main window: alice in Chromium, bob a headless engine
// driven over his bridge, on one real discovery server. A file bob offers is
// accepted from its card and runs to "done"; a folder he shares yields a file
// on "download"; a received image shows its preview; a file alice picks from
// her folders is offered to bob.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { befriendInPage, desktopOf, startScene } from "./app.mjs";

const LONG = { timeout: 60_000 };

describe("file cards", () => {
  let scene, page, bobBridge, aliceId, dirs;

  before(async () => {
    scene = await startScene(["alice", "bob"]);
    ({ page } = scene);
    bobBridge = scene.bridges.bob;
    dirs = [scene.dirs.alice, scene.dirs.bob];
    aliceId = await befriendInPage(page, bobBridge, "bob");
    await page.getByRole("navigation").getByRole("button", { name: /bob/ }).click();
  });

  after(() => scene?.stop());

  test("an offered file is accepted from its card and arrives whole", async () => {
    // Several chunks, so that the transfer has a course to follow.
    const bytes = Buffer.alloc(300_000, 0);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 251;
    const source = join(dirs[1].path, "report.bin");
    writeFileSync(source, bytes);
    const fileId = await bobBridge.call("session.sendFileOffer", { peerId: aliceId, path: source });
    assert.equal(typeof fileId, "string");

    const card = page.locator(`.file-card`, { hasText: "report.bin" });
    await card.getByText("bob offers a file:", { exact: false }).waitFor(LONG);
    await card.getByText("293.0 KB", { exact: true }).waitFor();
    await card.getByRole("button", { name: "accept" }).click();
    await card.getByText("done", { exact: true }).waitFor(LONG);
    assert.equal(await card.getByRole("button", { name: "accept" }).count(), 0);
    assert.deepEqual(readFileSync(join(desktopOf(dirs[0].path), "report.bin")), bytes);
    // The sender's card of the same offer runs to done as well.
    await bobBridge.poll("session.state", {}, (state) =>
      state.fileTransfers.some((t) => t.fileId === fileId && t.status === "complete"),
    );
  });

  test("a shared folder offers its files for download", async () => {
    const folder = join(dirs[1].path, "photos");
    mkdirSync(folder);
    writeFileSync(join(folder, "a.txt"), "first file");
    writeFileSync(join(folder, "b.txt"), "second file");
    await bobBridge.call("session.sendDirOffer", { peerId: aliceId, path: folder });

    const shared = page.locator(".file-card", { hasText: "shares directory:" });
    await shared.getByText("photos/", { exact: true }).waitFor(LONG);
    await shared.getByRole("button", { name: "download b.txt" }).click();
    const card = page.locator(".file-card", { hasText: "b.txt" }).filter({ hasText: "offers a file:" });
    await card.getByRole("button", { name: "accept" }).click(LONG);
    await card.getByText("done", { exact: true }).waitFor(LONG);
    assert.equal(readFileSync(join(desktopOf(dirs[0].path), "b.txt"), "utf8"), "second file");
  });

  test("a received image shows its preview, and only finished transfers are served", async () => {
    // A 2 x 2 red PNG.
    const png = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==",
      "base64",
    );
    const source = join(dirs[1].path, "Pixel.PNG");
    writeFileSync(source, png);
    await bobBridge.call("session.sendFileOffer", { peerId: aliceId, path: source });
    const card = page.locator(".file-card", { hasText: "Pixel.PNG" });
    await card.getByRole("button", { name: "accept" }).click(LONG);
    const preview = card.getByRole("button", { name: "Transferred file preview" });
    await preview.waitFor(LONG);
    await page.waitForFunction(() => document.querySelector(".file-preview")?.naturalWidth === 2, null, LONG);

    const statuses = await page.evaluate(async (saved) => {
      const token = sessionStorage.getItem("bridge-token");
      const status = async (query) => (await fetch(`/received-file?${new URLSearchParams(query)}`)).status;
      return [
        await status({ path: saved, token }),
        await status({ path: saved }),
        await status({ path: saved, token: "0".repeat(64) }),
        await status({ path: "/etc/passwd", token }),
        await status({ path: `${saved}/../Pixel.PNG`, token }),
      ];
    }, join(desktopOf(dirs[0].path), "Pixel.PNG"));
    assert.deepEqual(statuses, [200, 401, 401, 404, 404]);
  });

  test("files picked from the engine's folders are staged, then offered", async () => {
    const folder = join(dirs[0].path, "outbox");
    mkdirSync(folder);
    writeFileSync(join(folder, "notes.txt"), "for bob");
    writeFileSync(join(folder, "other.txt"), "not sent");

    await page.getByRole("button", { name: "Attach files" }).click();
    const picker = page.getByRole("dialog", { name: "Choose files" });
    await picker.getByRole("textbox", { name: "Folder" }).fill(folder);
    await picker.getByRole("button", { name: "open", exact: true }).click();
    await picker.getByRole("checkbox", { name: /notes\.txt/ }).check();
    await picker.getByRole("checkbox", { name: /other\.txt/ }).check();
    await picker.getByRole("button", { name: "attach" }).click();
    await picker.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Remove other.txt" }).click();
    await page.getByRole("button", { name: "send 1 file" }).click();
    await page.getByRole("button", { name: "send 1 file" }).waitFor({ state: "detached" });
    const state = await bobBridge.poll("session.state", {}, (s) => s.fileOffers.some((o) => o.fileName === "notes.txt"));
    assert.equal(state.fileOffers.some((o) => o.fileName === "other.txt"), false);
    await page.locator(".file-card", { hasText: "notes.txt" }).getByText("you sent a file:", { exact: false }).waitFor(LONG);
  });
});
