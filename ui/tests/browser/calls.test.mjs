// Calls from the page: alice in Chromium, bob a second headless engine
// driven over his bridge, both on synthetic media devices and a real
// discovery server. Calling out through the conversation's header and
// panel, mute, hang-up, and the audio device settings with a microphone
// that refuses permission.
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
