// The call panel shown in the conversation while its call is active or
// rings outward: status line, the peer's identicon and name (or the video
// area), and the mute, camera, screen-share and hang-up buttons. Remote
// audio plays through the engine's own output; the pictures are streams the
// engine serves, which an <img> plays.
import { useEffect, useState } from "react";
import { callVideoAddress } from "../../runtime/bridge";
import { bridgeApi } from "../../runtime/bridgeApi";
import { reportFailure as report } from "../../runtime/log";
import type { CallRecord } from "../../runtime/records";
import { Avatar } from "../Avatar";
import { callStatus, showsLocalPreview, showsVideo } from "./callStatus";
import "./call.css";

const run = (operation: "toggleMute" | "toggleCamera" | "toggleScreenShare" | "end") => () =>
  bridgeApi.call[operation]().catch(report(operation));

export function CallPanel({ call, name }: { call: CallRecord; name: string }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, []);

  return (
    <div className="call-panel" role="region" aria-label={`Call with ${name}`}>
      <span className="call-status" aria-live="polite">
        {callStatus(call, now)}
      </span>
      {showsVideo(call) ? (
        <div className={`call-video${call.remoteIsScreenSharing ? " letterboxed" : ""}`}>
          <img className="call-video-remote" src={callVideoAddress(call.peerId, "remote") ?? undefined} alt="Remote video" />
          {call.remoteIsScreenSharing && <span className="call-video-label">Screen shared</span>}
          {showsLocalPreview(call) && (
            <img className="call-video-local" src={callVideoAddress(call.peerId, "local") ?? undefined} alt="Your camera" />
          )}
        </div>
      ) : (
        <div className="call-peer">
          <Avatar peerId={call.peerId} size={64} />
          <strong>{name}</strong>
        </div>
      )}
      <div className="call-buttons">
        <button type="button" className="small" onClick={run("toggleMute")}>
          {call.isMuted ? "Unmute" : "Mute"}
        </button>
        {call.mediaType === "video" && (
          <button type="button" className="small" onClick={run("toggleCamera")}>
            {call.isVideoOff ? "Turn on camera" : "Turn off camera"}
          </button>
        )}
        {call.state === "active" && (
          <button type="button" className="small" onClick={run("toggleScreenShare")}>
            {call.isScreenSharing ? "Stop screen sharing" : "Share screen"}
          </button>
        )}
        <button type="button" className="small danger" onClick={run("end")}>
          End call
        </button>
      </div>
    </div>
  );
}
