// The page's uncaught failures end up as crash reports in the engine's table.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, runCmd, startApp, tempDir, withPage } from "./app.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test("an uncaught error and an unhandled rejection of the page are stored as crash reports", async () => {
  const dir = tempDir();
  try {
    const app = await startApp(dir.path);
    try {
      await withPage(browser, async (page) => {
        await page.goto(`${app.origin}/setup#token=${app.token}`);
        await page.getByRole("button", { name: "Enter" }).waitFor();
        await page.evaluate(() => {
          setTimeout(() => {
            throw new Error("thrown from a timer");
          }, 0);
          void Promise.reject("rejected without an error object");
        });
        // Each capture ends with a log line of its own once stored; give both a moment.
        await page.waitForTimeout(500);
      });
    } finally {
      // The engine finishes storing before it exits.
      await app.stop();
    }
    const [reports] = await runCmd(dir.path, [["db_get_crash_reports"]]);
    const bySource = Object.fromEntries(reports.map((r) => [r.source, r]));
    assert.equal(bySource["window-error"]?.error, "thrown from a timer");
    assert.match(bySource["window-error"].stack, /thrown from a timer/);
    assert.equal(bySource["unhandled-rejection"]?.error, "rejected without an error object");
    assert.equal(bySource["unhandled-rejection"].stack, "");
    for (const report of reports) {
      assert.match(report.id, /^crash-[0-9a-f]+-[0-9a-z]{6}$/);
      assert.equal(report.appVersion, "0.6.1");
      assert.equal(report.os, "linux");
    }
  } finally {
    dir.remove();
  }
});
