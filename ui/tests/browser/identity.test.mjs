// Onboarding end to end: the route gate, setup, unlock and migration of a
// legacy key file, in Chromium against real application processes.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, runCmd, startApp, tempDir, withPage } from "./app.mjs";

const USERNAME = "alice";
const PASSWORD = "abcdEFGH1234";

async function identityShown(page) {
  const card = page.getByTestId("identity");
  await card.waitFor({ timeout: 30_000 });
  return {
    peerId: (await card.getByTestId("peer-id").getAttribute("title")).replace("Your Peer ID: ", ""),
    fingerprint: await card.getByTestId("fingerprint").textContent(),
    displayName: await card.getByTestId("display-name").textContent(),
    avatar: await card.getByRole("img").getAttribute("aria-label"),
  };
}

describe("onboarding", () => {
  let browser;
  const dirs = [];
  const fresh = () => {
    const dir = tempDir();
    dirs.push(dir);
    return dir.path;
  };
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const dir of dirs) dir.remove();
  });

  test("setup derives the identity tessaryn-cmd derives; a new process asks only for the password", async () => {
    const [, expected] = await runCmd(fresh(), [
      ["setup_identity", { username: USERNAME, password: PASSWORD, displayName: USERNAME }],
      ["get_identity_info"],
    ]);
    const data = fresh();

    let app = await startApp(data);
    try {
      await withPage(browser, async (page) => {
        await page.goto(`${app.origin}/#token=${app.token}`);
        await page.getByRole("button", { name: "Enter" }).click();
        assert.equal(new URL(page.url()).pathname, "/setup");
        assert.equal(new URL(page.url()).hash, "", "the token leaves the visible address");
        await page.getByPlaceholder("Username").fill(`  ${USERNAME} `);
        await page.getByPlaceholder("Password (min 8 characters)").fill(PASSWORD);
        await page.getByPlaceholder("Confirm password").fill(PASSWORD);
        await page.getByRole("button", { name: "Create Identity" }).click();
        const shown = await identityShown(page);
        assert.deepEqual(shown, {
          peerId: expected.public_key,
          fingerprint: expected.public_key.slice(-6),
          displayName: USERNAME,
          avatar: `Avatar for ${expected.public_key.slice(-6)}`,
        });
        assert.equal(new URL(page.url()).pathname, "/");

        // The unlocked identity lives as long as the process: a reload goes straight through.
        await page.reload();
        assert.equal((await identityShown(page)).peerId, expected.public_key);
      });
    } finally {
      await app.stop();
    }

    app = await startApp(data);
    try {
      await withPage(browser, async (page) => {
        await page.goto(`${app.origin}/#token=${app.token}`);
        await page.getByText("Enter your password to unlock your identity.", { exact: true }).waitFor();
        assert.equal(new URL(page.url()).pathname, "/unlock");
        assert.equal(await page.getByPlaceholder("Username").count(), 0);
        const password = page.getByPlaceholder("Password");
        const unlock = page.getByRole("button", { name: "Unlock" });

        await unlock.click();
        await page.getByRole("alert").getByText("Password cannot be empty", { exact: true }).waitFor();
        await password.fill("abcdEFGH9999");
        await unlock.click();
        await page.getByRole("alert").getByText("Wrong password", { exact: true }).waitFor({ timeout: 30_000 });
        await password.fill(PASSWORD);
        await password.press("Enter");
        assert.equal((await identityShown(page)).peerId, expected.public_key);
      });
    } finally {
      await app.stop();
    }
  });

  test("a legacy key file leads to Encrypt & Unlock and keeps its key", async () => {
    const seed = randomBytes(32);
    const legacy = () => {
      const dir = fresh();
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, "identity.key"), seed);
      return dir;
    };
    const [, expected] = await runCmd(legacy(), [["migrate_identity", { password: PASSWORD }], ["get_identity_info"]]);

    const app = await startApp(legacy());
    try {
      await withPage(browser, async (page) => {
        await page.goto(`${app.origin}/#token=${app.token}`);
        await page
          .getByText("Set a password to encrypt your identity key. You'll need this password each time you launch.", {
            exact: true,
          })
          .waitFor();
        assert.equal(new URL(page.url()).pathname, "/unlock");
        const username = page.getByPlaceholder("Username");
        await username.waitFor();
        const button = page.getByRole("button", { name: "Encrypt & Unlock" });
        await page.getByPlaceholder("Password").fill(PASSWORD);
        await button.click();
        await page.getByRole("alert").getByText("Username cannot be empty", { exact: true }).waitFor();
        await username.fill(USERNAME);
        await button.click();
        assert.equal((await identityShown(page)).peerId, expected.public_key);
      });
    } finally {
      await app.stop();
    }
  });
});
