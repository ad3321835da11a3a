// The banner of a call ringing in from the conversation's peer.
import { call as bridgeCall } from "../../runtime/bridge";
import { reportFailure as report } from "../../runtime/log";
import type { CallRecord } from "../../runtime/records";
import "./call.css";

export function IncomingCallBanner({ call, name }: { call: CallRecord; name: string }) {
  const answer = (operation: "call.accept" | "call.reject") => () =>
    bridgeCall(operation, { peerId: call.peerId }).catch(report(operation));
  return (
    <div className="bar info incoming-call" role="alert">
      <span>
        {name} is calling ({call.mediaType})...
      </span>
      <button type="button" className="small" onClick={answer("call.accept")}>
        Accept
      </button>
      <button type="button" className="small danger" onClick={answer("call.reject")}>
        Decline
      </button>
    </div>
  );
}
