// The application window itself: signed in under Xvfb, WebKitGTK shows the
// main view (the sidebar beside the main area). The screen is saved as an artifact.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { APP, ARTIFACTS, tempDir } from "./app.mjs";

const GRAB = new URL("./grab_screen.py", import.meta.url).pathname;
const run = promisify(execFile);

/** Starts Xvfb on a free display; resolves with its number and a stop function. */
function startXvfb() {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("Xvfb did not start within 20 s"));
    }, 20_000);
    child.stdio[3].on("data", (chunk) => {
      clearTimeout(timer);
      resolve({
        display: `:${String(chunk).trim()}`,
        async stop() {
          if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, "SIGTERM");
          await exited;
        },
      });
    });
    child.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

let xvfb, app, dir;
const appExited = { value: false };

before(async () => {
  dir = tempDir();
  xvfb = await startXvfb();
  writeFileSync(join(dir.path, "password"), "abcdEFGH1234");
  const runtime = join(dir.path, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  app = spawn(APP, ["--port", "0", "--username", "alice", "--password-file", join(dir.path, "password")], {
    env: {
      ...process.env,
      DISPLAY: xvfb.display,
      XDG_RUNTIME_DIR: runtime,
      TESSARYN_DATA_DIR: join(dir.path, "data"),
      TESSARYN_EXTENSIONS_DIR: join(dir.path, "no-extensions"),
      TESSARYN_DISCOVERY_URL: "ws://127.0.0.1:9",
    },
    stdio: "ignore",
  });
  app.on("exit", () => (appExited.value = true));
});

after(async () => {
  if (app && !appExited.value) {
    process.kill(app.pid, "SIGTERM");
    await new Promise((resolve) => app.once("exit", resolve));
  }
  await xvfb?.stop();
  dir?.remove();
});

test("the window shows the main view", async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  const path = `${ARTIFACTS}window-main.png`;
  // Sidebar (x 150) and main area (x 500) differ once the layout is drawn.
  let shot;
  for (let attempt = 0; attempt < 45 && !appExited.value; attempt++) {
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const { stdout } = await run("/usr/bin/python3", [GRAB, path, "150,300", "500,300"], {
      env: { ...process.env, DISPLAY: xvfb.display },
    });
    shot = JSON.parse(stdout);
    if (shot.colours > 8 && shot.points[0].join() !== shot.points[1].join()) break;
  }
  assert.equal(appExited.value, false, "the application is still running");
  assert.ok(shot.colours > 8, `the screen shows a drawn page (${shot.colours} colours)`);
  assert.notDeepEqual(shot.points[0], shot.points[1], "the sidebar stands apart from the main area");
});
