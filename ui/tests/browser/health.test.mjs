// The setup page's server status line, asked through the engine from a
// stand-in discovery server on loopback.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { launchBrowser, startApp, startDiscovery, tempDir, withPage } from "./app.mjs";

describe("server status line", () => {
  let dir;
  let app;
  let browser;
  let stub;
  let reply = { status: 200, body: "{}" };
  const asked = [];
  before(async () => {
    stub = createServer((req, res) => {
      asked.push(req.url);
      res.writeHead(reply.status, { "Content-Type": "application/json" });
      res.end(reply.body);
    });
    await new Promise((resolve) => stub.listen(0, "127.0.0.1", resolve));
    dir = tempDir();
    app = await startApp(dir.path, { TESSARYN_DISCOVERY_URL: `ws://127.0.0.1:${stub.address().port}` });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    await new Promise((resolve) => stub?.close(resolve));
    dir?.remove();
  });

  test("reads the health reply, and offline for every failure", async () => {
    const cases = [
      [{ status: 200, body: '{"nodes":1,"peers":0}' }, "1 node, 0 peers online"],
      [{ status: 200, body: "{}" }, "1 node, 0 peers online"],
      [{ status: 200, body: '{"nodes":3,"peers":1}' }, "3 nodes, 1 peer online"],
      [{ status: 500, body: '{"nodes":3}' }, "offline"],
      [{ status: 200, body: "not json" }, "offline"],
    ];
    await withPage(browser, async (page) => {
      for (const [answer, text] of cases) {
        reply = answer;
        asked.length = 0;
        // The check runs once each time the setup page opens.
        await page.goto("about:blank");
        await page.goto(`${app.origin}/setup#token=${app.token}`);
        await page.getByRole("button", { name: "Enter" }).click();
        await page.getByTestId("server-status").getByText(text, { exact: true }).waitFor();
        assert.deepEqual(asked, ["/health"], JSON.stringify(answer));
      }
    });
  });
});

test("a real discovery server on loopback reads 1 node, 0 peers online", async () => {
  const discovery = await startDiscovery();
  const dir = tempDir();
  const browser = await launchBrowser();
  try {
    const app = await startApp(dir.path, { TESSARYN_DISCOVERY_URL: discovery.url });
    try {
      await withPage(browser, async (page) => {
        await page.goto(`${app.origin}/setup#token=${app.token}`);
        await page.getByRole("button", { name: "Enter" }).click();
        await page.getByTestId("server-status").getByText("1 node, 0 peers online", { exact: true }).waitFor();
      });
    } finally {
      await app.stop();
    }
  } finally {
    await browser.close();
    await discovery.stop();
    dir.remove();
  }
});
