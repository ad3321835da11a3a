// The settings screen's discovery servers, through the page only: the user
// adds a server of their own, sees a refused address's reason, keeps the
// server across a reload and removes it; the default server has no remove.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, startDiscovery, startSignedIn, tempDir } from "./app.mjs";

const LONG = { timeout: 60_000 };

describe("discovery servers in the settings", () => {
  let browser, discovery, app, dir;

  before(async () => {
    dir = tempDir();
    browser = await launchBrowser();
    discovery = await startDiscovery();
    app = await startSignedIn(dir.path, "sven", discovery.url);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await discovery?.stop();
    dir?.remove();
  });

  test("the user adds and removes a server of their own and is told why an address is refused", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const page = await context.newPage();
      await page.goto(`${app.origin}/#token=${app.token}`);
      const servers = () => {
        const card = page.locator(".card", { has: page.getByRole("heading", { name: "Discovery Nodes" }) });
        return { card, entries: card.locator(".server-list li"), address: card.getByRole("textbox", { name: "Server address" }) };
      };
      await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click(LONG);
      let { card, entries, address } = servers();
      await entries.filter({ hasText: discovery.url }).waitFor(LONG);

      for (const [text, reason] of [
        ["http://relay.example", "server URL must start with ws:// or wss://"],
        ["   ", "server URL is empty"],
      ]) {
        await address.fill(text);
        await card.getByRole("button", { name: "Add server" }).click();
        await card.getByRole("alert").getByText(reason, { exact: true }).waitFor(LONG);
      }
      await address.fill("wss://Mine.example:443/ws");
      await card.getByRole("button", { name: "Add server" }).click();
      await card.getByRole("button", { name: "Remove wss://mine.example" }).waitFor(LONG);
      assert.equal(await card.getByRole("alert").count(), 0, "the reason goes once an address is taken");
      assert.equal(await address.inputValue(), "");
      assert.deepEqual(await entries.allTextContents(), [discovery.url, "wss://mine.example" + "Remove"]);

      // Kept by the engine across a reload; only the user's own has a remove.
      await page.reload();
      await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click(LONG);
      ({ card, entries, address } = servers());
      await card.getByRole("button", { name: "Remove wss://mine.example" }).click(LONG);
      await entries.filter({ hasText: "wss://mine.example" }).waitFor({ state: "detached", ...LONG });
      assert.deepEqual(await entries.allTextContents(), [discovery.url]);
      assert.equal(await card.getByRole("button", { name: /^Remove/ }).count(), 0);
    } finally {
      await context.close();
    }
  });
});
