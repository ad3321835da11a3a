// The main window's views in both themes and two widths, and a conversation of
// 10 000 messages: it opens at the bottom, draws a bounded number of rows, and
// the frame times of scrolling it to the top are printed as a figure.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { ARTIFACTS, launchBrowser, runCmd, startDiscovery, startSignedIn, tempDir } from "./app.mjs";

const PASSWORD = "abcdEFGH1234";
const CAROL = "c0".repeat(32);
const MESSAGES = 10_000;
const LONG = { timeout: 60_000 };

// ULID-shaped IDs in order: a fixed time prefix and a counter in Crockford base 32.
function messageId(i) {
  const digits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  let counter = "";
  for (let n = i, k = 0; k < 16; k++, n = Math.floor(n / 32)) counter = digits[n % 32] + counter;
  return "01JF3Q8Z4K" + counter;
}

describe("main window views", () => {
  let browser, discovery, app, dir;

  before(async () => {
    dir = tempDir();
    const [, identity] = await runCmd(dir.path, [
      ["setup_identity", { username: "alice", password: PASSWORD, displayName: "alice" }],
      ["get_identity_info"],
    ]);
    const alice = identity.public_key;
    const start = Date.now() - MESSAGES * 60_000;
    const requests = [
      ["unlock_identity", { password: PASSWORD, username: "alice" }],
      ["db_add_contact", { peerId: CAROL, displayName: "carol", status: "accepted" }],
    ];
    for (let i = 0; i < MESSAGES; i++) {
      const mine = i % 3 === 0;
      const senderName = mine ? "alice" : "carol";
      const body = i % 7 === 0 ? `message ${i} with **bold**, \`code\` and a longer line that wraps at narrow widths` : `message ${i}`;
      const timestamp = start + i * 60_000;
      requests.push([
        "db_add_message",
        {
          message: {
            id: messageId(i),
            senderPeerId: mine ? alice : CAROL,
            senderName,
            recipientPeerId: mine ? CAROL : alice,
            body,
            timestamp,
            encrypted: false,
          },
        },
      ]);
      // The engine indexes what it decrypts; stored fixtures are indexed here.
      if (i >= MESSAGES - 50) requests.push(["db_index_message", { message: { messageId: messageId(i), plaintextBody: body, senderName, timestamp } }]);
    }
    await runCmd(dir.path, requests);
    browser = await launchBrowser();
    discovery = await startDiscovery();
    app = await startSignedIn(dir.path, "alice", discovery.url, PASSWORD);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await discovery?.stop();
    dir?.remove();
  });

  async function open(viewport) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(`${app.origin}/#token=${app.token}`);
    return { context, page };
  }

  test("10 000 messages open at the bottom, draw few rows and scroll to the top", async () => {
    const { context, page } = await open({ width: 1280, height: 800 });
    try {
      await page.getByRole("navigation").getByRole("button", { name: /carol/ }).click();
      await page.locator(`[id="msg-${messageId(MESSAGES - 1)}"]`).waitFor(LONG);
      const list = page.getByTestId("message-list");
      const rows = () => list.locator(".msg-row").count();
      assert.ok((await rows()) < 200, `rows drawn at the bottom: ${await rows()}`);

      // Frame times while scrolling up by 800 px a frame, and of idle frames as the baseline.
      const [idle, frames, rises] = await list.evaluate(async (element) => {
        const timed = async (step) => {
          const times = [];
          let last = performance.now();
          for (let i = 0; i < 5000 && step(); i++) {
            await new Promise((resolve) => requestAnimationFrame(resolve));
            const now = performance.now();
            times.push(now - last);
            last = now;
          }
          return times;
        };
        let idleFrames = 120;
        const idle = await timed(() => idleFrames-- > 0);
        // Counts the frames in which the list moved down although the user scrolled up.
        let previous = element.scrollTop;
        let rises = 0;
        const scrolling = await timed(() => {
          if (element.scrollTop > previous) rises++;
          if (element.scrollTop <= 0) return false;
          element.scrollTop = Math.max(0, element.scrollTop - 800);
          previous = element.scrollTop;
          return true;
        });
        return [idle, scrolling, rises];
      });
      await page.locator(`[id="msg-${messageId(0)}"]`).waitFor();
      assert.ok(rises <= frames.length / 20, `the list ran away from the scrolling in ${rises} of ${frames.length} frames`);
      assert.ok((await rows()) < 200, `rows drawn at the top: ${await rows()}`);
      await page.getByRole("button", { name: "Scroll to bottom" }).waitFor();

      const quantile = (times, q) => [...times].sort((a, b) => a - b)[Math.min(times.length - 1, Math.floor(q * times.length))];
      const [p50, p99, idle99] = [quantile(frames, 0.5), quantile(frames, 0.99), quantile(idle, 0.99)];
      console.log(
        `scrolling ${MESSAGES} messages to the top: ${frames.length} frames, p50 ${p50.toFixed(1)} ms, ` +
          `p99 ${p99.toFixed(1)} ms (target 50); idle frames p99 ${idle99.toFixed(1)} ms; ratio ${(p99 / idle99).toFixed(2)}`,
      );
    } finally {
      await context.close();
    }
  });

  test("every main view in both themes at 1280 x 800 and at 400 px", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    for (const [width, height] of [
      [1280, 800],
      [400, 800],
    ]) {
      const { context, page } = await open({ width, height });
      try {
        const sidebar = page.getByRole("navigation", { name: "Sidebar" });
        for (const theme of ["dark", "light"]) {
          const shot = (view) => page.screenshot({ path: `${ARTIFACTS}main-${view}-${theme}-${width}.png` });
          // A narrow window shows the sidebar in place of the home view.
          if (width < 640) await sidebar.getByRole("button", { name: /carol/ }).waitFor(LONG);
          else await page.getByText("1 node", { exact: true }).waitFor(LONG);
          await shot("home");

          await sidebar.getByRole("button", { name: /carol/ }).click();
          await page.getByPlaceholder("Message carol...").waitFor();
          // In narrow windows the conversation replaces the sidebar.
          assert.equal(await sidebar.count(), width < 640 ? 0 : 1);
          await page.getByRole("button", { name: "Search messages" }).click();
          await page.getByLabel("Search all messages").fill("bold");
          await page.locator(".search-results mark").first().waitFor();
          await shot("conversation");
          await page.getByRole("button", { name: "Close search" }).click();
          await page.getByRole("button", { name: "View peer info for carol" }).click();
          await page.getByRole("dialog", { name: "Peer Info" }).waitFor();
          await shot("peer-info");
          await page.getByRole("button", { name: "Close peer info" }).click();

          if (width < 640) await page.getByRole("button", { name: "Open sidebar" }).click();
          await sidebar.getByRole("button", { name: "127.0.0.1", exact: false }).first().click();
          await page.getByText("Node Info", { exact: true }).waitFor();
          await page.getByText("Connected", { exact: true }).waitFor();
          await shot("node");

          if (width < 640) await page.getByRole("button", { name: "Open sidebar" }).click();
          await sidebar.getByRole("button", { name: "Settings" }).click();
          await page.getByText("Danger Zone", { exact: true }).waitFor();
          // One known server: listed, and no way back to a primary it already is.
          await page.locator(".server-list li", { hasText: discovery.url }).waitFor();
          assert.equal(await page.getByRole("button", { name: "Reset to primary" }).count(), 0);
          await shot("settings");
          await page.getByRole("button", { name: theme === "dark" ? "Switch to light" : "Switch to dark" }).click();
          await page.getByRole("button", { name: "Close settings" }).click();
          if (width < 640) await page.getByRole("button", { name: "Open sidebar" }).click();
        }
      } finally {
        await context.close();
      }
    }
  });

  test("a collapsed sidebar stays collapsed after a reload", async () => {
    const { context, page } = await open({ width: 1280, height: 800 });
    try {
      await page.getByRole("button", { name: "Collapse sidebar" }).click();
      await page.getByRole("button", { name: "Open sidebar" }).waitFor();
      await page.getByText("Open the sidebar to select a peer or group.", { exact: true }).waitFor(LONG);
      await page.reload();
      await page.getByText("Open the sidebar to select a peer or group.", { exact: true }).waitFor(LONG);
      await page.getByRole("button", { name: "Open sidebar" }).click();
      await page.getByText("Select a peer or group to start chatting.", { exact: true }).waitFor();
    } finally {
      await context.close();
    }
  });
});
