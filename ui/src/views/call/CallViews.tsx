// What a direct conversation shows of the session's call: the start buttons
// for its header, and, between the header and the messages, the incoming
// call banner, the call panel and the call error.
import { bridgeApi } from "../../runtime/bridgeApi";
import { reportFailure as report } from "../../runtime/log";
import type { SessionState } from "../../runtime/records";
import { CallPanel } from "./CallPanel";
import { IncomingCallBanner } from "./IncomingCallBanner";

/** "Audio call" and, from 640 pixels, "Video call", while the link is open and no call exists. */
export function CallButtons({ peerId, linked, state }: { peerId: string; linked: boolean; state: SessionState | null }) {
  if (!linked || state?.activeCall) return null;
  const start = (mediaType: "audio" | "video") => () =>
    bridgeApi.call.start({ peerId, mediaType }).catch(report("starting the call"));
  return (
    <>
      <button type="button" className="small" onClick={start("audio")}>
        Audio call
      </button>
      <button type="button" className="small wide-only" onClick={start("video")}>
        Video call
      </button>
    </>
  );
}

export function CallBars({ peerId, name, state }: { peerId: string; name: string; state: SessionState | null }) {
  const call = state?.activeCall?.peerId === peerId ? state.activeCall : null;
  return (
    <>
      {call?.state === "ringing" && call.direction === "incoming" && <IncomingCallBanner call={call} name={name} />}
      {call && (call.state === "active" || call.direction === "outgoing") && <CallPanel call={call} name={name} />}
      {state?.callError && (
        <div className="bar danger" role="alert">
          {state.callError}
        </div>
      )}
    </>
  );
}
