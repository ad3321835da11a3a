// Calls from the page: alice in Chromium, bob a second headless engine
// driven over his bridge, both on synthetic media devices and a real
// discovery server. Calling out through the conversation's header and
// panel, mute, hang-up, the call's pictures in the panel, and the audio
// device settings with a microphone that refuses permission.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bridgeClient, startScene } from "./app.mjs";

const LONG = { timeout: 60_000 };
const SYNTHETIC = { TESSARYN_MEDIA_DEVICES: "synthetic" };

describe("calls", () => {
  let scene, aliceBridge, bobBridge, page, aliceId, bobId;

  before(async () => {
    scene = await startScene(["alice", "bob"], { env: SYNTHETIC });
    page = scene.page;
    aliceBridge = await bridgeClient(scene.browser, scene.engines.alice);
    bobBridge = scene.bridges.bob;
    aliceId = (await aliceBridge.call("session.state")).identity.public_key;
    bobId = (await bobBridge.call("session.state")).identity.public_key;
    for (const side of [aliceBridge, bobBridge]) await side.poll("session.state", {}, (state) => state.connected);
    await aliceBridge.call("session.sendContactRequest", { peerId: bobId });
    await bobBridge.poll("contacts.list", {}, (list) => list.some((c) => c.direction === "incoming"), 60_000);
    await bobBridge.call("session.respondToContactRequest", { peerId: aliceId, accepted: true });
    await aliceBridge.poll("session.state", {}, (state) => state.connectedPeerIds.includes(bobId), 60_000);
    await bobBridge.poll("session.state", {}, (state) => state.connectedPeerIds.includes(aliceId), 60_000);
    await page.getByRole("navigation").getByRole("button", { name: /bob/ }).click(LONG);
  });

  after(async () => {
    await aliceBridge?.close();
    await scene?.stop();
  });

  const noCall = (state) => state.activeCall === null;

  test("an audio call placed from the header rings, runs, mutes and ends", async () => {
    await page.getByRole("button", { name: "Audio call", exact: true }).click(LONG);
    const panel = page.getByRole("region", { name: "Call with bob" });
    await panel.getByText("Ringing...", { exact: true }).waitFor(LONG);
    await bobBridge.poll("session.state", {}, (state) => state.activeCall?.state === "ringing");
    await bobBridge.call("call.accept", { peerId: aliceId });
    await panel.getByText(/^0:0\d$/).waitFor(LONG);
    assert.equal(await page.getByRole("button", { name: "Audio call", exact: true }).count(), 0);
    assert.equal(await panel.getByRole("button", { name: "Turn off camera" }).count(), 0);

    await aliceBridge.poll("call.stats", { peerId: bobId }, (s) => s.remoteAudioLevel > -30, 30_000);
    await panel.getByRole("button", { name: "Mute", exact: true }).click();
    await panel.getByRole("button", { name: "Unmute", exact: true }).waitFor();
    await bobBridge.poll("call.stats", { peerId: aliceId }, (s) => s.remoteAudioLevel < -70, 30_000);

    await panel.getByRole("button", { name: "End call" }).click();
    await panel.waitFor({ state: "detached" });
    await bobBridge.poll("session.state", {}, noCall);
    await page.getByRole("button", { name: "Audio call", exact: true }).waitFor();
  });

  // A sample of the picture an <img> shows now, or null while it has none.
  const sample = (image) =>
    image.evaluate((img) => {
      if (!img.naturalWidth) return null;
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(img, 0, 0);
      const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
      return Array.from(data.filter((_, i) => i % 97 === 0)).join(",");
    });
  // Polls `read` (bounded) until `done` holds for its value; answers that value.
  const until = async (read, done, timeout = 30_000) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await read();
      if (done(value) || Date.now() > deadline) return value;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  };

  test("a video call shows the peer's moving picture and our own preview", async () => {
    await page.getByRole("button", { name: "Video call", exact: true }).click(LONG);
    const panel = page.getByRole("region", { name: "Call with bob" });
    await bobBridge.poll("session.state", {}, (state) => state.activeCall?.state === "ringing");
    await bobBridge.call("call.accept", { peerId: aliceId });
    const remote = panel.getByRole("img", { name: "Remote video" });
    await remote.waitFor(LONG);
    const first = await until(() => sample(remote), (value) => value !== null);
    assert.notEqual(first, null, "the remote picture arrives");
    const later = await until(() => sample(remote), (value) => value !== first);
    assert.notEqual(later, first, "the remote picture moves");
    const preview = panel.getByRole("img", { name: "Your camera" });
    assert.notEqual(await until(() => sample(preview), (value) => value !== null), null, "our preview shows");

    await panel.getByRole("button", { name: "Turn off camera" }).click();
    await preview.waitFor({ state: "detached" });
    await panel.getByRole("button", { name: "End call" }).click();
    await panel.waitFor({ state: "detached" });
    await bobBridge.poll("session.state", {}, noCall);
  });

  test("a refusing microphone chosen in the settings gives the permission error and no call", async () => {
    await page.getByRole("navigation").getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Load audio devices" }).click();
    const microphone = page.getByLabel("Microphone", { exact: true });
    await microphone.waitFor();
    const options = await microphone.locator("option").allTextContents();
    assert.deepEqual(options, ["System default", "Synthetic tone (440 Hz)", "Synthetic microphone (refuses permission)"]);
    assert.deepEqual(await page.getByLabel("Speaker", { exact: true }).locator("option").allTextContents(), [
      "System default",
      "Synthetic speaker",
    ]);
    await microphone.selectOption({ label: "Synthetic microphone (refuses permission)" });
    await aliceBridge.poll("call.audioDeviceIds", {}, (ids) => ids.audioInputDeviceId === "synthetic-denied");
    await page.getByRole("button", { name: "Close settings" }).click();

    await page.getByRole("navigation").getByRole("button", { name: /bob/ }).click();
    await page.getByRole("button", { name: "Audio call", exact: true }).click(LONG);
    await page.getByRole("alert").filter({ hasText: "Microphone/camera permission denied" }).waitFor();
    assert.equal(await page.getByRole("region", { name: "Call with bob" }).count(), 0);
    assert.equal((await bobBridge.call("session.state")).activeCall, null);
    await page.getByRole("alert").filter({ hasText: "Microphone/camera permission denied" }).waitFor({
      state: "detached",
      timeout: 15_000,
    });
  });
});
