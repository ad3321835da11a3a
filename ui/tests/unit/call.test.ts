// The call panel's status line and the rules for its video area and local preview.
import { describe, expect, test } from "vitest";
import type { CallRecord } from "../../src/runtime/records";
import { callStatus, showsLocalPreview, showsVideo } from "../../src/views/call/callStatus";

const record = (fields: Partial<CallRecord>): CallRecord => ({
  peerId: "p",
  state: "active",
  mediaType: "audio",
  direction: "outgoing",
  localStream: null,
  remoteStream: null,
  startedAt: 0,
  isMuted: false,
  isVideoOff: false,
  isScreenSharing: false,
  remoteIsScreenSharing: false,
  ...fields,
});

describe("callStatus", () => {
  test.each([
    [record({ state: "ringing", startedAt: null }), 0, "Ringing..."],
    [record({ state: "ringing", direction: "incoming", startedAt: null }), 0, "Connecting..."],
    [record({ startedAt: null }), 0, "Connecting..."],
    [record({}), 0, "0:00"],
    [record({}), 187_999, "3:07"],
    [record({}), 3_600_000 + 5_000, "60:05"], // minutes are neither padded nor wrapped
    [record({ startedAt: 10_000 }), 0, "0:00"], // a clock behind the start
  ])("%#", (call, now, label) => expect(callStatus(call, now)).toBe(label));
});

describe("showsVideo", () => {
  const video = { id: "s", kinds: ["audio", "video"] };
  test.each([
    [record({ mediaType: "video", remoteStream: video }), true],
    [record({ mediaType: "video", remoteStream: video, isVideoOff: true }), false],
    [record({ mediaType: "video", remoteStream: { id: "s", kinds: ["audio"] } }), false],
    [record({ mediaType: "audio", remoteStream: video }), false],
    [record({ mediaType: "audio", remoteIsScreenSharing: true }), true],
  ])("%#", (call, shown) => expect(showsVideo(call)).toBe(shown));
});

describe("showsLocalPreview", () => {
  const stream = (...kinds: string[]) => ({ id: "l", tracks: kinds.map((kind) => ({ kind, enabled: true })) });
  test.each([
    [record({ localStream: stream("audio", "video") }), true],
    [record({ localStream: stream("audio", "video"), isVideoOff: true }), false],
    [record({ localStream: stream("audio") }), false],
    [record({ localStream: null }), false],
  ])("%#", (call, shown) => expect(showsLocalPreview(call)).toBe(shown));
});
