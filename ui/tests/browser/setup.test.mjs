// The setup page in Chromium against a real application.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { ARTIFACTS, launchBrowser, startApp, tempDir, withPage } from "./app.mjs";

describe("setup page", () => {
  let dir;
  let app;
  let browser;
  before(async () => {
    dir = tempDir();
    app = await startApp(dir.path);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    dir?.remove();
  });

  const openForm = async (page) => {
    await page.goto(`${app.origin}/setup#token=${app.token}`);
    await page.getByRole("heading", { name: "tessaryn" }).waitFor();
    for (const line of [
      "Peer to peer comms system",
      "End-to-end encrypted messaging",
      "Direct peer-to-peer — no servers store your data",
      "Your username + password generate your cryptographic identity",
      "Same credentials = same identity on any device",
    ]) {
      await page.getByText(line, { exact: true }).waitFor();
    }
    await page.getByRole("button", { name: "Enter" }).click();
    await page.getByPlaceholder("Username").waitFor();
  };

  test("landing, then the form with its strength meter for each example", async () => {
    await withPage(browser, async (page) => {
      await openForm(page);
      const password = page.getByPlaceholder("Password (min 8 characters)");
      await password.fill("abc");
      await page.getByText("Password must be at least 8 characters (5 more needed)", { exact: true }).waitFor();
      const examples = [
        ["PassWord", "Too common", 0],
        ["abcdefg1", "Fair", 2],
        ["abcdefgh1234", "Fair", 2],
        ["abcdEFGH1234", "Strong", 3],
        ["abcdefgz", "Weak", 1],
      ];
      for (const [text, label, score] of examples) {
        await password.fill(text);
        const meter = page.getByTestId("strength");
        await meter.getByText(label, { exact: true }).waitFor();
        const filled = await meter.locator(".strength-bar").evaluateAll((bars) => bars.map((b) => b.dataset.filled));
        assert.deepEqual(filled, [0, 1, 2, 3].map((i) => String(i <= score)), text);
      }
    });
  });

  test("refuses each fault with its text", async () => {
    await withPage(browser, async (page) => {
      await openForm(page);
      const username = page.getByPlaceholder("Username");
      const password = page.getByPlaceholder("Password (min 8 characters)");
      const confirm = page.getByPlaceholder("Confirm password");
      const create = page.getByRole("button", { name: "Create Identity" });
      const error = page.getByRole("alert");

      await username.fill("   ");
      await password.fill("abcdEFGH1234");
      await confirm.fill("abcdEFGH1234");
      assert.equal(await create.isDisabled(), true, "spaces only keep the button disabled");
      await confirm.press("Enter");
      await assert.doesNotReject(error.getByText("Username cannot be empty", { exact: true }).waitFor());

      await username.fill("alice");
      await password.fill("short");
      await confirm.fill("short");
      await confirm.press("Enter");
      await error.getByText("Password must be at least 8 characters", { exact: true }).waitFor();

      await password.fill("Password1");
      await confirm.fill("Password1");
      assert.equal(await create.isEnabled(), true);
      await create.click();
      await error.getByText("Password is too common. Choose a stronger password.", { exact: true }).waitFor();

      await password.fill("abcdEFGH1234");
      await confirm.fill("abcdEFGH1235");
      assert.equal(await create.isDisabled(), true, "differing passwords keep the button disabled");
      await confirm.press("Enter");
      await error.getByText("Passwords do not match", { exact: true }).waitFor();
    });
  });

  test("shows offline without a discovery server", async () => {
    await withPage(browser, async (page) => {
      await openForm(page);
      await page.getByTestId("server-status").getByText("offline", { exact: true }).waitFor();
    });
  });
});

describe("theme", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const [stored, theme] of [[undefined, "dark"], ["blue", "dark"], ["light", "light"]]) {
    test(`stored ${stored ?? "nothing"} draws ${theme}`, async () => {
      const dir = tempDir();
      if (stored) writeFileSync(join(dir.path, "preferences.json"), JSON.stringify({ "tessaryn:theme": stored }));
      const app = await startApp(dir.path);
      try {
        await withPage(browser, async (page) => {
          await page.goto(`${app.origin}/setup#token=${app.token}`);
          await page.getByRole("button", { name: "Enter" }).click();
          await page.getByTestId("server-status").getByText("offline", { exact: true }).waitFor();
          const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
          assert.equal(dark, theme === "dark");
          if (stored !== "blue") {
            mkdirSync(ARTIFACTS, { recursive: true });
            await page.screenshot({ path: `${ARTIFACTS}setup-${theme}.png` });
          }
        });
      } finally {
        await app.stop();
        dir.remove();
      }
    });
  }
});
