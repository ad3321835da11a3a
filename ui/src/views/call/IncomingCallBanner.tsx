// The banner of a call ringing in from the conversation's peer.
import { bridgeApi } from "../../runtime/bridgeApi";
import { reportFailure as report } from "../../runtime/log";
import type { CallRecord } from "../../runtime/records";
import "./call.css";

export function IncomingCallBanner({ call, name }: { call: CallRecord; name: string }) {
  const answer = (operation: "accept" | "reject") => () =>
    bridgeApi.call[operation]({ peerId: call.peerId }).catch(report(`${operation} call`));
  return (
    <div className="bar info incoming-call" role="alert">
      <span>
        {name} is calling ({call.mediaType})...
      </span>
      <button type="button" className="small" onClick={answer("accept")}>
        Accept
      </button>
      <button type="button" className="small danger" onClick={answer("reject")}>
        Decline
      </button>
    </div>
  );
}
