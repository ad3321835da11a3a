// Test support: a real `tessaryn --headless` on a fresh data directory,
// stopped by PID, and Debian's Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const APP = process.env.TESSARYN_APP_PATH ?? new URL("../../../build/shell/tessaryn", import.meta.url).pathname;
export const CMD = process.env.TESSARYN_CMD_PATH ?? new URL("../../../build/tools/tessaryn-cmd", import.meta.url).pathname;
export const DISCOVERY =
  process.env.TESSARYN_DISCOVERY_PATH ?? new URL("../../../build/server/tessaryn-discovery", import.meta.url).pathname;
export const ARTIFACTS = new URL("../../../tests/artifacts/", import.meta.url).pathname;

const ADDRESS_LINE = /http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})/;

export function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), "tessaryn-ui-"));
  return { path: dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts the application headless on `dataDir`. Resolves once it printed its
 * address. The discovery server defaults to a closed loopback port.
 */
export function startApp(dataDir, env = {}, args = []) {
  const child = spawn(APP, ["--headless", "--port", "0", ...args], {
    env: {
      ...process.env,
      TESSARYN_DATA_DIR: dataDir,
      TESSARYN_EXTENSIONS_DIR: join(dataDir, "no-extensions"),
      TESSARYN_DISCOVERY_URL: "ws://127.0.0.1:9",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`no address within 30 s; stderr: ${stderr}`));
    }, 30_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = ADDRESS_LINE.exec(out);
      if (!match) return;
      clearTimeout(timer);
      child.stdout.removeAllListeners("data");
      child.stdout.resume();
      const port = Number(match[1]);
      resolve({
        pid: child.pid,
        port,
        token: match[2],
        origin: `http://127.0.0.1:${port}`,
        address: match[0],
        stderr: () => stderr,
        /** Stops the process by its PID; resolves with its exit status. */
        async stop() {
          if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, "SIGTERM");
          const timeout = setTimeout(() => child.exitCode === null && process.kill(child.pid, "SIGKILL"), 10_000);
          const status = await exited;
          clearTimeout(timeout);
          return status;
        },
      });
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`tessaryn exited with ${code} before printing its address; stderr: ${stderr}`));
    });
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** The desktop folder an engine started by `startSignedIn` saves received files into. */
export function desktopOf(dataDir) {
  return join(dataDir, "desktop");
}

/**
 * Starts the application signed in as `username` (the password is written to
 * a file in `dataDir`), speaking to the discovery server at `discoveryUrl`,
 * with `env` added to its environment.
 * Its desktop folder is `desktopOf(dataDir)`, never the user's own.
 */
export function startSignedIn(dataDir, username, discoveryUrl, password = "abcdEFGH1234", env = {}) {
  const passwordFile = join(dataDir, "password");
  const config = join(dataDir, "config");
  mkdirSync(config, { recursive: true });
  mkdirSync(desktopOf(dataDir), { recursive: true });
  writeFileSync(join(config, "user-dirs.dirs"), `XDG_DESKTOP_DIR="${desktopOf(dataDir)}"\n`);
  writeFileSync(passwordFile, password);
  return startApp(dataDir, { TESSARYN_DISCOVERY_URL: discoveryUrl, XDG_CONFIG_HOME: config, ...env }, [
    "--username",
    username,
    "--password-file",
    passwordFile,
  ]);
}

/**
 * A script's connection to an application's bridge, for the other side of a
 * conversation: a page of the application's origin holds the WebSocket (Node
 * 18 has none). `call` answers a result or throws the error; `poll` repeats a
 * call until `until(result)` holds, for at most `timeout` ms.
 */
export async function bridgeClient(browser, app) {
  const context = await browser.newContext();
  const page = await context.newPage();
  // A path with an extension that does not exist: the origin without the page's code.
  await page.goto(`${app.origin}/none.txt`);
  await page.evaluate(
    (token) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/bridge?token=${token}`);
        const pending = new Map();
        let next = 1;
        ws.onopen = () => resolve();
        ws.onerror = () => reject(new Error("bridge connection failed"));
        ws.onmessage = (event) => {
          const answer = JSON.parse(event.data);
          const entry = pending.get(answer.id);
          if (!entry) return;
          pending.delete(answer.id);
          entry(answer);
        };
        window.bridgeCall = (name, args) =>
          new Promise((done) => {
            const id = next++;
            pending.set(id, done);
            ws.send(JSON.stringify({ id, call: name, args }));
          });
      }),
    app.token,
  );
  const call = async (name, args = {}) => {
    const answer = await page.evaluate(([n, a]) => window.bridgeCall(n, a), [name, args]);
    if (!answer.ok) throw new Error(`${name}: ${answer.error}`);
    return answer.result;
  };
  return {
    call,
    async poll(name, args, until, timeout = 30_000) {
      const deadline = Date.now() + timeout;
      let last;
      while (Date.now() < deadline) {
        last = await call(name, args);
        if (until(last)) return last;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      throw new Error(`${name} never satisfied the condition; last answer ${JSON.stringify(last)}`);
    },
    close: () => context.close(),
  };
}

/** Runs `body(page)` in a fresh browser context; the context is closed afterwards. */
export async function withPage(browser, body, viewport = { width: 768, height: 600 }) {
  const context = await browser.newContext({ viewport });
  try {
    const page = await context.newPage();
    return await body(page);
  } finally {
    await context.close();
  }
}

/**
 * Runs requests through `tessaryn-cmd` on `dataDir` and answers their
 * results in order; fails on an error answer.
 */
export function runCmd(dataDir, requests) {
  return new Promise((resolve, reject) => {
    const child = spawn(CMD, [], {
      env: { ...process.env, TESSARYN_DATA_DIR: dataDir, TESSARYN_EXTENSIONS_DIR: join(dataDir, "no-extensions") },
      stdio: ["pipe", "pipe", "ignore"],
    });
    let out = "";
    const timer = setTimeout(() => child.kill("SIGKILL"), 60_000);
    child.stdout.on("data", (chunk) => (out += chunk));
    child.on("exit", () => {
      clearTimeout(timer);
      const answers = out.split("\n").filter((line) => line.startsWith("{")).map((line) => JSON.parse(line));
      const failed = answers.find((answer) => !answer.ok);
      if (failed || answers.length !== requests.length) reject(new Error(`tessaryn-cmd answered ${out}`));
      else resolve(answers.map((answer) => answer.result));
    });
    child.stdin.end(requests.map(([cmd, args], id) => JSON.stringify({ id, cmd, args: args ?? {} })).join("\n") + "\n");
  });
}

/**
 * Starts a real discovery server on a free loopback port, with `args` added
 * to its command line; resolves with its URL and a stop function.
 */
export function startDiscovery(args = []) {
  const child = spawn(DISCOVERY, ["--port", "0", "--bind", "127.0.0.1", ...args], { stdio: ["ignore", "pipe", "ignore"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("tessaryn-discovery did not start within 30 s"));
    }, 30_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /listening on (ws:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (!match) return;
      clearTimeout(timer);
      resolve({
        url: match[1],
        async stop() {
          if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, "SIGTERM");
          await exited;
        },
      });
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`tessaryn-discovery exited with ${code}`));
    });
  });
}

/**
 * The page's user befriends `name`: the other engine (driven by `bridge`)
 * asks, the page accepts from the sidebar, and both wait for their link.
 * Answers the page user's Peer ID.
 */
export async function befriendInPage(page, bridge, name) {
  const long = { timeout: 60_000 };
  const title = await page.getByTestId("peer-id").getAttribute("title", long);
  const pageUser = title.replace("Your Peer ID: ", "");
  await bridge.poll("session.state", {}, (state) => state.connected);
  await bridge.call("session.sendContactRequest", { peerId: pageUser });
  const sidebar = page.getByRole("navigation");
  await sidebar.locator(".request", { hasText: name }).getByRole("button", { name: "accept" }).click(long);
  await sidebar.getByRole("button", { name: new RegExp(name) }).waitFor(long);
  await bridge.poll("session.state", {}, (state) => state.connectedPeerIds.includes(pageUser), 60_000);
  return pageUser;
}

/**
 * A discovery server with one engine per name, all signed in: the first is the
 * page's user, shown in a 1280 x 800 page; the others are driven by bridges.
 * `env` is every engine's extra environment, `discoveryArgs` the server's
 * options. `stop()` closes everything and removes the data directories.
 */
export async function startScene(names, { env = {}, discoveryArgs = [] } = {}) {
  const scene = { engines: {}, bridges: {}, dirs: {} };
  scene.browser = await launchBrowser();
  scene.discovery = await startDiscovery(discoveryArgs);
  for (const name of names) {
    scene.dirs[name] = tempDir();
    scene.engines[name] = await startSignedIn(scene.dirs[name].path, name, scene.discovery.url, undefined, env);
    if (name !== names[0]) scene.bridges[name] = await bridgeClient(scene.browser, scene.engines[name]);
  }
  scene.context = await scene.browser.newContext({ viewport: { width: 1280, height: 800 } });
  scene.page = await scene.context.newPage();
  const first = scene.engines[names[0]];
  await scene.page.goto(`${first.origin}/#token=${first.token}`);
  scene.stop = async () => {
    await scene.context?.close();
    for (const bridge of Object.values(scene.bridges)) await bridge.close();
    await scene.browser?.close();
    for (const engine of Object.values(scene.engines)) await engine.stop();
    await scene.discovery?.stop();
    for (const dir of Object.values(scene.dirs)) dir.remove();
  };
  return scene;
}
