// A bot among alice's contacts: the link tests' Chromium peer, which joins
// the discovery server with an identity of its own, asks alice for contact
// and, once linked, announces itself a bot in its presence. alice's sidebar
// marks it and shares its Peer ID.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { bridgeClient, startScene } from "./app.mjs";

const PAGE_PEER = new URL("../../../tests/links/chromium/page_peer.js", import.meta.url).pathname;
const LONG = { timeout: 60_000 };

/** The peer over its stdio lines; `next(ev)` waits (bounded) for its next event of that name. */
function startPagePeer(discoveryUrl) {
  const child = spawn(process.execPath, [PAGE_PEER, "--discovery", discoveryUrl], { stdio: ["pipe", "pipe", "inherit"] });
  const events = [];
  let wake = () => {};
  createInterface({ input: child.stdout }).on("line", (line) => {
    events.push(JSON.parse(line));
    wake();
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    command: (cmd) => child.stdin.write(JSON.stringify(cmd) + "\n"),
    async next(ev, timeout = 60_000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const at = events.findIndex((event) => event.ev === ev);
        if (at >= 0) return events.splice(0, at + 1).pop();
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`the page peer sent no ${ev}; it sent ${JSON.stringify(events)}`);
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, Math.min(left, 500));
        });
      }
    },
    async stop() {
      child.stdin.end(JSON.stringify({ cmd: "quit" }) + "\n");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

describe("bots", () => {
  let scene, bot, botId, aliceBridge;

  before(async () => {
    scene = await startScene(["alice"]);
    aliceBridge = await bridgeClient(scene.browser, scene.engines.alice);
    await aliceBridge.poll("session.state", {}, (state) => state.connected);
    bot = startPagePeer(scene.discovery.url);
    botId = (await bot.next("ready")).peerId;
  });

  after(async () => {
    await bot?.stop();
    await aliceBridge?.close();
    await scene?.stop();
  });

  test("a contact whose presence says bot is marked so, and its Peer ID is shared from the sidebar", async () => {
    const { page } = scene;
    const aliceId = (await aliceBridge.call("session.state")).identity.public_key;
    bot.command({ cmd: "contactRequest", peer: aliceId, name: "echo" });
    const sidebar = page.getByRole("navigation");
    await sidebar.locator(".request", { hasText: "echo" }).getByRole("button", { name: "accept" }).click(LONG);
    await bot.next("open");
    const share = sidebar.getByRole("button", { name: "Share bot ID" });
    assert.equal(await share.count(), 0, "no bot mark before the bot says so");

    bot.command({ cmd: "bot" });
    await share.waitFor(LONG);
    assert.match(await sidebar.locator(".contact-entry", { hasText: "echo" }).innerText(), /echo \[bot\]/);
    await scene.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await share.click();
    await sidebar.getByRole("button", { name: "Bot ID copied!" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), botId);
    await sidebar.getByRole("button", { name: "Share bot ID" }).waitFor({ timeout: 5_000 });
  });
});
