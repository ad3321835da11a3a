// The call panel's status line and when its video area shows, as pure
// functions of the call record and the clock.
import type { CallRecord } from "../../runtime/records";

/** "Ringing..." while ringing outgoing; minutes:seconds since the start while active; else "Connecting...". */
export function callStatus(call: CallRecord, now: number): string {
  if (call.state === "ringing" && call.direction === "outgoing") return "Ringing...";
  if (call.state === "active" && call.startedAt !== null) {
    const seconds = Math.max(0, Math.floor((now - call.startedAt) / 1000));
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
  }
  return "Connecting...";
}

/** A video call whose camera is on and whose peer sends video, or any call whose peer shares its screen. */
export function showsVideo(call: CallRecord): boolean {
  const remoteVideo = !!call.remoteStream?.kinds.includes("video");
  return (call.mediaType === "video" && !call.isVideoOff && remoteVideo) || call.remoteIsScreenSharing;
}

/** The small preview of what we send: while the local stream has video and the camera is on. */
export function showsLocalPreview(call: CallRecord): boolean {
  return !call.isVideoOff && !!call.localStream?.tracks.some((track) => track.kind === "video");
}
