// The network globe on the home view against a real engine and a discovery
// server that knows its location: the globe draws the server's marker, its
// tooltip shows on hover, and a click opens the node view.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startScene } from "./app.mjs";

const LONG = { timeout: 60_000 };

describe("network globe", () => {
  let scene, discovery, page;

  before(async () => {
    scene = await startScene(["alice"], { discoveryArgs: ["--geo", "48.85,2.35"] });
    ({ discovery, page } = scene);
  });

  after(async () => {
    await scene?.stop();
  });

  test("a located server is a marker that opens its node view", async () => {
    const globe = page.getByRole("img", { name: "Network topology globe showing connected nodes and peers" });
    await globe.locator("canvas").waitFor(LONG);
    assert.equal(await page.locator("style#globe-marker-styles").count(), 1);
    const label = `${discovery.url.replace("ws://", "")} (1 peers)`;
    const marker = page.locator(".globe-marker.server");
    await marker.waitFor(LONG);
    assert.equal(await marker.getAttribute("aria-label"), label);
    // The camera flies to the server (the device has no location of its own), so the marker faces the viewer.
    await marker.hover(LONG);
    await page.locator(".globe-tooltip.shown", { hasText: label }).waitFor();
    await marker.click();
    await page.getByRole("heading", { name: "Node Info" }).or(page.getByText("Node Info", { exact: true })).first().waitFor();
    await page.getByText("Connected", { exact: true }).waitFor();
    await page.getByText("48.85, 2.35", { exact: true }).waitFor();
  });
});
