// The UI bridge refuses what is not its own page and listens on loopback only.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { request } from "node:http";
import { after, before, describe, test } from "node:test";
import { startApp, tempDir } from "./app.mjs";

/** Sends a WebSocket handshake; resolves with the HTTP status it got. */
function handshake(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({
      host: "127.0.0.1",
      port,
      path,
      timeout: 5000,
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        ...headers,
      },
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("timeout", () => req.destroy(new Error("handshake timed out")));
    req.on("error", reject);
    req.end();
  });
}

function get(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, headers, timeout: 5000 }, (res) => {
      let body = "";
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("timeout", () => req.destroy(new Error("request timed out")));
    req.on("error", reject);
    req.end();
  });
}

/** Local addresses of listening TCP sockets on `port`, read from /proc. */
function listeners(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, "0");
  return ["/proc/net/tcp", "/proc/net/tcp6"].flatMap((file) =>
    readFileSync(file, "utf8")
      .split("\n")
      .slice(1)
      .map((line) => line.trim().split(/\s+/))
      .filter((f) => f.length > 3 && f[1].endsWith(`:${hexPort}`) && f[3] === "0A")
      .map((f) => f[1].split(":")[0]),
  );
}

describe("UI bridge", () => {
  let dir;
  let app;
  before(async () => {
    dir = tempDir();
    app = await startApp(dir.path);
  });
  after(async () => {
    await app?.stop();
    dir?.remove();
  });

  test("accepts its own page with the token and refuses every other handshake", async () => {
    const own = { Origin: app.origin };
    const cases = [
      ["own origin and token", `/bridge?token=${app.token}`, own, 101],
      ["no origin (not a browser) with the token", `/bridge?token=${app.token}`, {}, 101],
      ["no token", "/bridge", own, 401],
      ["wrong token", `/bridge?token=${"0".repeat(64)}`, own, 401],
      ["token with one character more", `/bridge?token=${app.token}0`, own, 401],
      ["foreign origin", `/bridge?token=${app.token}`, { Origin: "http://evil.example" }, 403],
      ["same host on another port", `/bridge?token=${app.token}`, { Origin: "http://127.0.0.1:1" }, 403],
      ["foreign host name (rebinding)", `/bridge?token=${app.token}`, { ...own, Host: `evil.example:${app.port}` }, 403],
    ];
    for (const [name, path, headers, status] of cases) {
      assert.equal(await handshake(app.port, path, headers), status, name);
    }
  });

  test("serves the page with its policy on every route, and nothing outside its folder", async () => {
    for (const path of ["/", "/setup", "/unlock"]) {
      const res = await get(app.port, path);
      assert.equal(res.status, 200, path);
      assert.match(res.body, /<div id="root">/, path);
      assert.match(res.headers["content-security-policy"], /script-src 'self';/, path);
    }
    assert.equal((await get(app.port, "/missing.js")).status, 404);
    // dist/../package.json exists; no spelling of it may reach it.
    for (const path of ["/../package.json", "/%2e%2e/package.json", "/assets/..%2f..%2fpackage.json", "/assets%2f..%2f..%2fpackage.json"]) {
      const res = await get(app.port, path);
      assert.doesNotMatch(res.body, /tessaryn-ui/, path);
    }
    assert.equal((await get(app.port, "/", { Host: "evil.example" })).status, 403);
  });

  test("listens on 127.0.0.1 only", () => {
    assert.deepEqual(listeners(app.port), ["0100007F"]);
  });
});
