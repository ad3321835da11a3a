// The update banner and the settings screen's notification and update
// sections, through the page only: a real engine checks a local release
// server (signed manifests, minisign form, made here with Node's Ed25519);
// the banner shows the offered version where the width puts it, stays
// dismissed for that version and comes back for a newer one; the switches
// keep what the engine stored across a reload.
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, startDiscovery, startSignedIn, tempDir } from "./app.mjs";

const LONG = { timeout: 60_000 };

// A minisign key: "Ed", an 8-byte key ID and the raw public key, as its key line.
function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const keyId = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  return {
    line: Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64"),
    // The prehashed form ("ED": Ed25519 over BLAKE2b-512), with its trusted comment signed too.
    sign(text) {
      const signature = sign(null, createHash("blake2b512").update(text).digest(), privateKey);
      const trusted = "timestamp:1765843200\tfile:latest.json";
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      return (
        "untrusted comment: signature from a test key\n" +
        Buffer.concat([Buffer.from("ED"), keyId, signature]).toString("base64") +
        `\ntrusted comment: ${trusted}\n${global.toString("base64")}\n`
      );
    },
  };
}

// Serves /releases/latest.json and its signature from memory on a loopback port.
function startReleaseServer() {
  const files = new Map();
  const server = createServer((request, response) => {
    const body = files.get(request.url);
    response.writeHead(body === undefined ? 404 : 200, { "Content-Type": "application/octet-stream" });
    response.end(body ?? "");
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () =>
      resolve({
        endpoint: `http://127.0.0.1:${server.address().port}`,
        serve(manifest, signature) {
          files.set("/releases/latest.json", manifest);
          files.set("/releases/latest.json.minisig", signature);
        },
        stop: () => new Promise((done) => server.close(done)),
      }),
    );
  });
}

const manifest = (version) => JSON.stringify({ version, notes: `What ${version} changes`, pub_date: "2026-12-01T00:00:00Z" });

describe("update notice and notification settings", () => {
  let browser, discovery, releases, app, dir;
  const key = minisignKey();

  before(async () => {
    dir = tempDir();
    releases = await startReleaseServer();
    releases.serve(manifest("99.0.0"), key.sign(manifest("99.0.0")));
    writeFileSync(
      join(dir.path, "preferences.json"),
      JSON.stringify({
        "tessaryn:update-endpoint": releases.endpoint,
        "tessaryn:update-public-key": key.line,
        "tessaryn:geo-service-url": "http://127.0.0.1:9",
      }),
    );
    browser = await launchBrowser();
    discovery = await startDiscovery();
    app = await startSignedIn(dir.path, "dora", discovery.url);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await discovery?.stop();
    await releases?.stop();
    dir?.remove();
  });

  async function open(viewport = { width: 1280, height: 800 }) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(`${app.origin}/#token=${app.token}`);
    return { context, page };
  }

  test("the banner shows the offered release where the width puts it, and a dismissal holds for that version", async () => {
    const { context, page } = await open();
    try {
      const banner = page.locator(".update-banner");
      await banner.getByText("v99.0.0 available", { exact: true }).waitFor(LONG);
      let box = await banner.boundingBox();
      assert.ok(box.y < 40 && box.x + box.width > 1280 - 40, `wide: not at the top right: ${JSON.stringify(box)}`);
      await banner.getByRole("button", { name: "Update", exact: true }).click();
      await banner.getByText("What 99.0.0 changes", { exact: true }).waitFor();
      await banner.getByText(/system's package manager/).waitFor();

      await page.setViewportSize({ width: 400, height: 800 });
      await page.waitForFunction(() => {
        const rect = document.querySelector(".update-banner").getBoundingClientRect();
        return rect.bottom === window.innerHeight && rect.left === 0 && rect.right === window.innerWidth;
      });
      await page.setViewportSize({ width: 1280, height: 800 });

      await banner.getByRole("button", { name: "Dismiss update notification" }).click();
      await banner.waitFor({ state: "detached" });
      // Held by the engine: a reload shows the same notice dismissed.
      await page.reload();
      await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click(LONG);
      const updates = page.locator(".card", { has: page.getByRole("heading", { name: "Updates" }) });
      await updates.getByRole("button", { name: "Check for updates" }).click();
      await updates.getByText("99.0.0", { exact: true }).waitFor(LONG);
      assert.equal(await banner.count(), 0, "the same version again stays dismissed");

      // A newer release shows again, in the section and in the banner.
      releases.serve(manifest("99.1.0"), key.sign(manifest("99.1.0")));
      await page.reload();
      await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click(LONG);
      await updates.getByRole("button", { name: "Check for updates" }).click();
      await updates.getByText("99.1.0", { exact: true }).waitFor(LONG);
      await banner.getByText("v99.1.0 available", { exact: true }).waitFor();

      // A manifest signed by another key is refused and changes nothing.
      releases.serve(manifest("99.2.0"), minisignKey().sign(manifest("99.2.0")));
      await page.reload();
      await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click(LONG);
      await updates.getByRole("button", { name: "Check for updates" }).click();
      await updates.getByText(/manifest refused/).waitFor(LONG);
      await banner.getByText("v99.1.0 available", { exact: true }).waitFor();

      // An older release: this build is the latest.
      releases.serve(manifest("0.0.1"), key.sign(manifest("0.0.1")));
      await updates.getByRole("button", { name: "Retry" }).click();
      await updates.getByText("You're on the latest version", { exact: true }).waitFor(LONG);
      await updates.getByRole("button", { name: "Check again" }).waitFor();
    } finally {
      await context.close();
    }
  });

  test("the notification and sound switches keep what the engine stored across a reload", async () => {
    const { context, page } = await open();
    try {
      const settings = async () => {
        await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click(LONG);
        return {
          notifications: page.getByRole("checkbox", { name: "Desktop notifications" }),
          sounds: page.getByRole("checkbox", { name: "Notification sounds" }),
        };
      };
      let { notifications, sounds } = await settings();
      await page.waitForFunction(() => document.querySelectorAll(".check input:checked").length >= 2);
      assert.equal(await notifications.isChecked(), true, "on while nothing is stored");
      assert.equal(await sounds.isChecked(), true);
      for (const [flip, want] of [
        [() => notifications.uncheck(), [false, true]],
        [() => sounds.uncheck(), [false, false]],
        [() => notifications.check(), [true, false]],
      ]) {
        await flip();
        await page.reload();
        ({ notifications, sounds } = await settings());
        await page.waitForFunction(
          ([n, s]) => {
            const boxes = [...document.querySelectorAll(".check input")];
            const of = (label) => boxes.find((box) => box.parentElement.textContent.includes(label))?.checked;
            return of("Desktop notifications") === n && of("Notification sounds") === s;
          },
          want,
          LONG,
        );
      }
    } finally {
      await context.close();
    }
  });
});
